#pragma once

#include <QFile>
#include <QString>
#include <QXmlStreamReader>

namespace tw::test {

// An appcast's one item as a client's XML reader sees it: element texts and enclosure attributes.
struct ParsedItem
{
    bool wellFormed = false;
    bool hasItem = false;
    QString title, description, releaseNotesLink, pubDate;
    QXmlStreamAttributes enclosure;
};

inline ParsedItem parseAppcastItem(const QString &xml)
{
    ParsedItem parsed;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        if (reader.name() == QLatin1String("item"))
            parsed.hasItem = true;
        else if (parsed.hasItem && reader.qualifiedName() == QLatin1String("title"))
            parsed.title = reader.readElementText();
        else if (parsed.hasItem && reader.qualifiedName() == QLatin1String("description"))
            parsed.description = reader.readElementText();
        else if (reader.qualifiedName() == QLatin1String("sparkle:releaseNotesLink"))
            parsed.releaseNotesLink = reader.readElementText();
        else if (reader.name() == QLatin1String("pubDate"))
            parsed.pubDate = reader.readElementText();
        else if (reader.name() == QLatin1String("enclosure"))
            parsed.enclosure = reader.attributes();
    }
    parsed.wellFormed = !reader.hasError();
    return parsed;
}

// The same for an appcast file; nothing parsed when it cannot be read.
inline ParsedItem readAppcastItem(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parseAppcastItem(QString::fromUtf8(file.readAll()));
}

} // namespace tw::test
