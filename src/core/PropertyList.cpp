/*
 * Reads and writes property lists through libplist, converting to and from QVariant. Reading
 * refuses empty or oversized input, then measures nesting before libplist parses anything, with
 * xmlDepth for XML text and binaryDepth for the binary form, because libplist parses containers
 * recursively; toVariant then converts the tree while keeping its own depth count. Writing goes
 * the other way: fromVariant builds a plist tree, which a PlistPtr frees once it is serialized.
 * The file and dictionary readers are layered on top: a bounded read of a regular file, the parse,
 * then a check that the root is a dictionary.
 */
#include "PropertyList.h"

#include "platform/BoundedRead.h"

#include <QDateTime>
#include <QTimeZone>
#include <memory>
#include <plist/plist.h>
#include <vector>

namespace tw {
namespace {

// Deleter that lets a PlistPtr free its tree with plist_free on every return path.
struct PlistFree
{
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

Error tooDeep()
{
    return Error{
        QStringLiteral("The property list is nested deeper than %1 levels.").arg(maxPropertyListDepth)};
}

Error notAPropertyList()
{
    return Error{QStringLiteral("The data is not a valid property list.")};
}

// The deepest nesting of elements in an XML text, counted without building anything: every start
// tag opens a level, every end tag closes one. Comments, processing instructions, the document
// type and CDATA sections are skipped. Stops counting once `limit` is passed.
int xmlDepth(const QByteArray &bytes, int limit)
{
    const char *p = bytes.constData();
    const char *const end = p + bytes.size();
    const auto skipPast = [&](const char *from, const char *marker) {
        const char *found = std::search(from, end, marker, marker + std::strlen(marker));
        return found == end ? end : found + std::strlen(marker);
    };
    int depth = 0, deepest = 0;
    // Stops once deepest passes limit; callers only compare the result with limit, so the exact
    // depth beyond it does not matter.
    while (p < end && deepest <= limit) {
        p = static_cast<const char *>(std::memchr(p, '<', size_t(end - p)));
        if (!p)
            break;
        const char *next = p + 1;
        if (next < end && *next == '/') {
            --depth;
            p = skipPast(next, ">");
        } else if (next < end && *next == '?') {
            p = skipPast(next, "?>");
        } else if (end - next >= 3 && std::memcmp(next, "!--", 3) == 0) {
            p = skipPast(next, "-->");
        } else if (end - next >= 8 && std::memcmp(next, "![CDATA[", 8) == 0) {
            p = skipPast(next, "]]>");
        } else if (next < end && *next == '!') {
            // Any other "<!" declaration ends at the first '>'.
            p = skipPast(next, ">"); // <!DOCTYPE ...>
        } else {
            const char *close = static_cast<const char *>(std::memchr(next, '>', size_t(end - next)));
            // A tag with no closing '>' ends the count; what is left is for the parser to reject.
            if (!close)
                break;
            // A self-closing tag opens no level: "<plist><dict><true/></dict></plist>" gives 2.
            if (close[-1] != '/')
                deepest = std::max(deepest, ++depth);
            p = close + 1;
        }
    }
    return deepest;
}

// Reads `size` bytes (at most 8) as one unsigned big-endian number: {0x01, 0x02} gives 258.
quint64 readBigEndian(const uchar *bytes, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// The nesting depth of a binary property list, found from its object table alone (libplist
// parses containers recursively, so a deep list must be refused before it gets there). Each
// object's depth is computed once, children first, with an explicit stack; a reference cycle
// counts as too deep. Returns nothing when the structure is malformed.
std::optional<int> binaryDepth(const QByteArray &bytes, int limit)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const quint64 size = quint64(bytes.size());
    // The smallest input must hold the 8-byte header and the 32-byte trailer.
    if (size < 8 + 32)
        return std::nullopt;
    // In the trailer, byte 6 is the offset size, byte 7 the reference size, followed by the object
    // count, the top object and the offset table's start as 8-byte big-endian numbers.
    const uchar *trailer = data + size - 32;
    const int offsetSize = trailer[6];
    const int refSize = trailer[7];
    const quint64 objectCount = readBigEndian(trailer + 8, 8);
    const quint64 topObject = readBigEndian(trailer + 16, 8);
    const quint64 tableOffset = readBigEndian(trailer + 24, 8);
    // Keeps every later read inside the buffer: the offset table's objectCount entries must fit
    // between tableOffset and the end (10 objects with 2-byte offsets need 20 bytes there), and
    // dividing instead of multiplying avoids overflow.
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || objectCount == 0 ||
        topObject >= objectCount || tableOffset >= size ||
        objectCount > (size - tableOffset) / quint64(offsetSize))
        return std::nullopt;

    const auto offsetOf = [&](quint64 object) -> std::optional<quint64> {
        const quint64 offset = readBigEndian(data + tableOffset + object * quint64(offsetSize), offsetSize);
        // An object must start after the 8-byte header and before the offset table, so its marker
        // byte can be read.
        if (offset < 8 || offset >= tableOffset)
            return std::nullopt;
        return offset;
    };
    // A container's child references: where they start and how many there are.
    struct Children
    {
        quint64 start = 0;
        quint64 count = 0;
    };
    const auto childrenOf = [&](quint64 object) -> std::optional<Children> {
        const auto offset = offsetOf(object);
        if (!offset)
            return std::nullopt;
        const uchar marker = data[*offset];
        const int type = marker >> 4;
        // Only arrays (0xA), sets (0xC) and dictionaries (0xD) have children; any other object is
        // a leaf with a count of 0.
        if (type != 0xA && type != 0xC && type != 0xD)
            return Children{};
        quint64 count = marker & 0x0F;
        quint64 start = *offset + 1;
        // A low nibble of 0xF means an int object follows whose marker 0x1n gives its size as 2^n
        // bytes: 0x11 means a 2-byte count.
        if (count == 0x0F) { // the count follows as an integer object
            if (start >= tableOffset || (data[start] >> 4) != 0x1)
                return std::nullopt;
            const int countSize = 1 << (data[start] & 0x0F);
            if (countSize > 8 || start + 1 + quint64(countSize) > tableOffset)
                return std::nullopt;
            count = readBigEndian(data + start + 1, countSize);
            start += 1 + quint64(countSize);
        }
        if (type == 0xD) {
            // Bounding the count before doubling keeps count * 2 from overflowing.
            if (count > tableOffset / 2)
                return std::nullopt;
            count *= 2; // keys, then values
        }
        // All references must end before the offset table; the division again avoids overflow of
        // count * refSize.
        if (count > (tableOffset - start) / quint64(refSize))
            return std::nullopt;
        return Children{start, count};
    };

    enum : uchar
    {
        Unvisited,
        Open,
        Done
    };
    // One state and one computed depth per object, indexed by object number.
    std::vector<uchar> state(objectCount, Unvisited);
    std::vector<int> depthOf(objectCount, 0);
    struct Frame
    {
        quint64 object;
        Children children;
        quint64 next;
    };
    std::vector<Frame> stack;
    // An object stays Open while its frame is on the stack, so meeting an Open object again means
    // a reference path leads back to it.
    const auto enter = [&](quint64 object) -> bool {
        const auto children = childrenOf(object);
        if (!children)
            return false;
        state[object] = Open;
        stack.push_back({object, *children, 0});
        return true;
    };
    if (!enter(topObject))
        return std::nullopt;
    while (!stack.empty()) {
        // The stack holds one frame per level of the current path, so a height above limit already
        // proves the list too deep.
        if (int(stack.size()) > limit)
            return limit + 1;
        Frame &frame = stack.back();
        // By now every child is Done and its depth final: a leaf gets 1 (no children), an array of
        // leaves 2.
        if (frame.next == frame.children.count) {
            int deepest = 0;
            const Children children = frame.children;
            for (quint64 i = 0; i < children.count; ++i)
                deepest = std::max(
                    deepest, depthOf[readBigEndian(data + children.start + i * quint64(refSize), refSize)]);
            depthOf[frame.object] = deepest + 1;
            state[frame.object] = Done;
            stack.pop_back();
            continue;
        }
        const quint64 child =
            readBigEndian(data + frame.children.start + frame.next * quint64(refSize), refSize);
        ++frame.next;
        // A reference to an object number past the count is malformed.
        if (child >= objectCount)
            return std::nullopt;
        if (state[child] == Open)
            return limit + 1; // a cycle
        // A Done child is not walked again, so an object shared by several containers is measured
        // once.
        if (state[child] == Unvisited && !enter(child))
            return std::nullopt;
    }
    return depthOf[topObject];
}

QVariant toVariantUnchecked(plist_t node, int depth, bool &tooDeepFound);

// libplist's tree was already checked, but the conversion recurses too: it keeps its own count.
Result<QVariant> toVariant(plist_t node, int depth)
{
    // The flag lets the recursion stop early without a Result at every level.
    bool tooDeepFound = false;
    QVariant value = toVariantUnchecked(node, depth, tooDeepFound);
    if (tooDeepFound)
        return tooDeep();
    return value;
}

QVariant toVariantUnchecked(plist_t node, int depth, bool &tooDeepFound)
{
    // The root is level 1; a value one level below maxPropertyListDepth sets the flag, and the
    // whole read becomes tooDeep.
    if (depth > maxPropertyListDepth) {
        tooDeepFound = true;
        return {};
    }
    const auto convert = [&](plist_t child) { return toVariantUnchecked(child, depth + 1, tooDeepFound); };
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return bool(value);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // Values above qint64's maximum stay quint64; all others become qint64.
        if (value > uint64_t(std::numeric_limits<qint64>::max()))
            return QVariant::fromValue<quint64>(value);
        return QVariant::fromValue<qint64>(qint64(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_STRING: {
        char *value = nullptr;
        plist_get_string_val(node, &value);
        // The string handed back is released with free once QString has copied it.
        const QString text = QString::fromUtf8(value ? value : "");
        free(value);
        return text;
    }
    case PLIST_DATA: {
        char *value = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &value, &length);
        const QByteArray data(value ? value : "", qsizetype(length));
        free(value);
        return data;
    }
    case PLIST_DATE: {
        int32_t seconds = 0, microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        // Property-list dates count from 2001-01-01 UTC.
        const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
        // 86400 seconds gives 2001-01-02 00:00 UTC; microseconds are cut down to whole
        // milliseconds.
        return reference.addMSecs(qint64(seconds) * 1000 + microseconds / 1000);
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t count = plist_array_get_size(node);
        // Stops converting once too deep, since the result is then thrown away.
        for (uint32_t i = 0; i < count && !tooDeepFound; ++i)
            list.append(convert(plist_array_get_item(node, i)));
        return list;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iterator, &key, &value);
            if (!key)
                break;
            // Keys are still walked and freed after the flag is set, so none is left allocated;
            // only their conversion is skipped.
            if (!tooDeepFound)
                map.insert(QString::fromUtf8(key), convert(value));
            free(key);
        }
        free(iterator);
        return map;
    }
    default:
        // Any other node type becomes an invalid QVariant.
        return {};
    }
}

// Returns nullptr for any type outside the cases; a container holding such a value frees what it
// built and returns nullptr too, so the caller sees one failure.
plist_t fromVariant(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return plist_new_uint(value.toULongLong());
    case QMetaType::Double:
        return plist_new_real(value.toDouble());
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        return plist_new_data(data.constData(), uint64_t(data.size()));
    }
    case QMetaType::QDateTime: {
        const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
        const qint64 ms = reference.msecsTo(value.toDateTime());
        // Milliseconds from the reference date are split into seconds and microseconds: 1500 ms
        // gives 1 s and 500000 µs.
        return plist_new_date(int32_t(ms / 1000), int32_t((ms % 1000) * 1000));
    }
    case QMetaType::QVariantList:
    // A QStringList converts through toList, so each of its strings becomes a string node.
    case QMetaType::QStringList: {
        plist_t array = plist_new_array();
        for (const QVariant &item : value.toList()) {
            plist_t child = fromVariant(item);
            if (!child) {
                plist_free(array);
                return nullptr;
            }
            // Once appended, the child belongs to the array and is freed with it.
            plist_array_append_item(array, child);
        }
        return array;
    }
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            plist_t child = fromVariant(it.value());
            if (!child) {
                plist_free(dict);
                return nullptr;
            }
            // Keys go in as UTF-8; a QVariantMap's keys are unique, so no item replaces another.
            plist_dict_set_item(dict, it.key().toUtf8().constData(), child);
        }
        return dict;
    }
    default:
        return nullptr;
    }
}

} // namespace

Result<QByteArray> writePropertyList(const QVariant &value, PropertyListFormat format)
{
    // root owns the tree and frees it on every return.
    const PlistPtr root(fromVariant(value));
    if (!root)
        return Error{QStringLiteral("The value cannot be written as a property list.")};
    char *bytes = nullptr;
    uint32_t length = 0;
    if (format == PropertyListFormat::Binary)
        plist_to_bin(root.get(), &bytes, &length);
    else
        plist_to_xml(root.get(), &bytes, &length);
    // A null buffer means libplist could not serialize the tree.
    if (!bytes)
        return Error{QStringLiteral("The property list could not be written.")};
    const QByteArray result(bytes, qsizetype(length));
    // libplist's output buffer is released with free once copied.
    free(bytes);
    return result;
}

Result<QVariant> readPropertyList(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return Error{QStringLiteral("The property list is empty.")};
    if (bytes.size() > maxPropertyListBytes)
        return Error{
            // ">> 20" turns the byte limit into whole megabytes, rounded down, for the message.
            QStringLiteral("The property list is larger than %1 MB.").arg(maxPropertyListBytes >> 20)};
    plist_t root = nullptr;
    // The depth is checked before either libplist parser runs, because they recurse into
    // containers.
    if (plist_is_binary(bytes.constData(), uint32_t(bytes.size()))) {
        const auto depth = binaryDepth(bytes, maxPropertyListDepth);
        if (!depth)
            return notAPropertyList();
        // binaryDepth returns limit + 1 both for a reference cycle and for a stack taller than the
        // limit, so both end here.
        if (*depth > maxPropertyListDepth)
            return tooDeep();
        plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &root);
    } else {
        // Text that xmlDepth cannot follow is left for plist_from_xml to reject.
        if (xmlDepth(bytes, maxPropertyListDepth) > maxPropertyListDepth)
            return tooDeep();
        plist_from_xml(bytes.constData(), uint32_t(bytes.size()), &root);
    }
    // owner frees root on every path, including after the conversion.
    const PlistPtr owner(root);
    if (!root)
        return notAPropertyList();
    // The root counts as level 1 for toVariant's own count.
    return toVariant(root, 1);
}

Result<QByteArray> readPropertyListFile(const QString &path)
{
    // A FIFO put where an Info.plist belongs would wait for a writer: only regular files are read.
    const BoundedRead read = readFile(path, maxPropertyListBytes, FileKind::RegularOnly);
    // CannotOpen and ReadFailed share the generic message, which adds read.reason.
    switch (read.problem) {
    case ReadProblem::None:
        return read.bytes;
    case ReadProblem::NotRegular:
        return Error{path + QStringLiteral(" is not a regular file.")};
    case ReadProblem::TooLarge:
        return Error{path + QStringLiteral(" is larger than %1 MB, too large for a property list.")
                                .arg(maxPropertyListBytes >> 20)};
    case ReadProblem::CannotOpen:
    case ReadProblem::ReadFailed:
        break;
    }
    return Error{QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + read.reason};
}

Result<QVariantMap> readPropertyListDictionaryFile(const QString &path)
{
    const auto bytes = readPropertyListFile(path);
    if (!bytes)
        return bytes.error();
    return readPropertyListDictionary(*bytes);
}

Result<QVariantMap> readPropertyListDictionary(const QByteArray &bytes)
{
    const Result<QVariant> value = readPropertyList(bytes);
    if (!value)
        return value.error();
    // A valid list whose root is an array or a single value is refused here.
    if (value->typeId() != QMetaType::QVariantMap)
        return Error{QStringLiteral("The property list is not a dictionary.")};
    return value->toMap();
}

} // namespace tw
