/*
 * Parses and writes XML property lists as QVariant trees. parsePlistXml checks for the <plist>
 * root element and passes its first child to parseValue. parseValue recurses through dict and
 * array elements, at most 64 levels below the root, and maps each element to one QVariant type.
 * writePlistXml prints the fixed header and then calls write, which recurses the same way, one tab
 * per level.
 */
#include "PlistXml.h"

#include <QXmlStreamReader>

namespace tw::diskimage {
namespace {

// The root value is depth 0 and depth 64 still parses, so 65 levels of values are accepted.
constexpr int maxDepth = 64;

// Called with the reader on a start element, and returns with it on that element's end tag, which
// the callers' readNextStartElement loops rely on.
Result<QVariant> parseValue(QXmlStreamReader &xml, int depth)
{
    if (depth > maxDepth)
        return Error{QStringLiteral("property list nested too deeply")};
    const QStringView tag = xml.name();
    if (tag == u"dict") {
        QVariantMap map;
        // Keys and values alternate. A duplicate key replaces the earlier value in the map.
        while (xml.readNextStartElement()) {
            if (xml.name() != u"key")
                return Error{QStringLiteral("property list: dictionary entry without a key")};
            const QString key = xml.readElementText();
            if (!xml.readNextStartElement())
                return Error{QStringLiteral("property list: key without a value")};
            auto value = parseValue(xml, depth + 1);
            if (!value)
                return value;
            map.insert(key, value.value());
        }
        return QVariant(map);
    }
    if (tag == u"array") {
        QVariantList list;
        while (xml.readNextStartElement()) {
            auto value = parseValue(xml, depth + 1);
            if (!value)
                return value;
            list.append(value.value());
        }
        return QVariant(list);
    }
    if (tag == u"string")
        return QVariant(xml.readElementText());
    if (tag == u"data") {
        // Decoded strictly first. Only on failure are spaces, tabs and line breaks removed and
        // decoding tried again, which accepts data split over indented lines.
        const QByteArray text = xml.readElementText().toLatin1();
        auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors |
                                                                QByteArray::Base64Encoding);
        if (!decoded) {
            // The tools break data into indented lines; strip the blanks and try again.
            QByteArray compact = text;
            compact.replace(' ', "").replace('\t', "").replace('\n', "").replace('\r', "");
            decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return Error{QStringLiteral("property list: invalid base64 data")};
        }
        return QVariant(*decoded);
    }
    if (tag == u"integer") {
        bool ok = false;
        // Base 0, so "0x10" reads as 16; surrounding blanks are trimmed first.
        const qint64 v = xml.readElementText().trimmed().toLongLong(&ok, 0);
        if (!ok)
            return Error{QStringLiteral("property list: invalid integer")};
        return QVariant(v);
    }
    if (tag == u"true" || tag == u"false") {
        const bool v = tag == u"true";
        xml.skipCurrentElement();
        return QVariant(v);
    }
    if (tag == u"real") {
        return QVariant(xml.readElementText().toDouble());
    }
    // A date is kept as its text, not converted.
    if (tag == u"date")
        return QVariant(xml.readElementText());
    return Error{QStringLiteral("property list: unexpected element ") + tag.toString()};
}

QByteArray escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

// Appends `value` at `indent` tabs. QVariantMap iterates in key order, so keys come out sorted.
// Any type not listed, double included, is written as a <string> of its text.
void write(QByteArray &out, const QVariant &value, int indent)
{
    const QByteArray tabs(indent, '\t');
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        if (map.isEmpty()) {
            out += tabs + "<dict/>\n";
            break;
        }
        out += tabs + "<dict>\n";
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            out += tabs + "\t<key>" + escaped(it.key()) + "</key>\n";
            write(out, it.value(), indent + 1);
        }
        out += tabs + "</dict>\n";
        break;
    }
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        if (list.isEmpty()) {
            out += tabs + "<array/>\n";
            break;
        }
        out += tabs + "<array>\n";
        for (const QVariant &v : list)
            write(out, v, indent + 1);
        out += tabs + "</array>\n";
        break;
    }
    case QMetaType::QByteArray: {
        const QByteArray b64 = value.toByteArray().toBase64();
        out += tabs + "<data>\n";
        // The base64 text goes out in lines of 44 characters at the tag's indent: 40 bytes encode
        // to 56 characters, written as lines of 44 and 12.
        for (qsizetype at = 0; at < b64.size(); at += 44)
            out += tabs + b64.mid(at, 44) + '\n';
        out += tabs + "</data>\n";
        break;
    }
    case QMetaType::Bool:
        out += tabs + (value.toBool() ? "<true/>\n" : "<false/>\n");
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // Every integer type is written through toLongLong.
        out += tabs + "<integer>" + QByteArray::number(value.toLongLong()) + "</integer>\n";
        break;
    default:
        out += tabs + "<string>" + escaped(value.toString()) + "</string>\n";
        break;
    }
}

} // namespace

// readNextStartElement returns false on malformed XML as well as at an end tag, so parseValue can
// return a partial value; hasError tells the two apart. Anything after the first value inside
// <plist> is not read.
Result<QVariant> parsePlistXml(const QByteArray &bytes)
{
    QXmlStreamReader xml(bytes);
    if (!xml.readNextStartElement() || xml.name() != u"plist")
        return Error{QStringLiteral("not an XML property list")};
    if (!xml.readNextStartElement())
        return Error{QStringLiteral("empty property list")};
    auto value = parseValue(xml, 0);
    if (!value)
        return value;
    if (xml.hasError())
        return Error{QStringLiteral("property list: ") + xml.errorString()};
    return value;
}

QByteArray writePlistXml(const QVariant &value)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n";
    write(out, value, 0);
    out += "</plist>\n";
    return out;
}

} // namespace tw::diskimage
