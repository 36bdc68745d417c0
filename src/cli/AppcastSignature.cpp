#include "AppcastSignature.h"

#include <QFile>
#include <QList>
#include <QUrl>
#include <QXmlStreamReader>

namespace tw::cli {
namespace {

struct Enclosure
{
    QString url;
    std::optional<QString> signature;
};

} // namespace

Result<QString> signatureFromAppcast(const QString &appcastPath, const QString &fileName)
{
    const auto failure = [&appcastPath](const QString &reason) {
        return Error{QStringLiteral("Cannot take the signature from ") + appcastPath + QStringLiteral(": ") +
                     reason};
    };
    QFile file(appcastPath);
    if (!file.open(QIODevice::ReadOnly))
        return failure(file.errorString());
    const QByteArray bytes = file.read(maxAppcastBytes + 1);
    if (bytes.size() > maxAppcastBytes)
        return failure(QStringLiteral("it is larger than %1 bytes.").arg(maxAppcastBytes));

    QList<Enclosure> enclosures;
    QXmlStreamReader reader(bytes);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.name() != QLatin1String("enclosure"))
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        Enclosure enclosure{attributes.value(QLatin1String("url")).toString(), std::nullopt};
        for (const QXmlStreamAttribute &attribute : attributes) {
            if (attribute.qualifiedName() == QLatin1String("sparkle:edSignature"))
                enclosure.signature = attribute.value().toString();
        }
        enclosures << enclosure;
    }
    if (reader.hasError())
        return failure(reader.errorString());

    const Enclosure *chosen = enclosures.size() == 1 ? &enclosures.first() : nullptr;
    for (const Enclosure &enclosure : std::as_const(enclosures)) {
        const QString name = QUrl(enclosure.url.trimmed()).fileName(QUrl::FullyDecoded);
        if (!name.isEmpty() && name.compare(fileName, Qt::CaseInsensitive) == 0) {
            chosen = &enclosure;
            break;
        }
    }
    if (!chosen)
        return failure(QStringLiteral("no item's enclosure names ") + fileName + QLatin1Char('.'));
    if (!chosen->signature)
        return failure(QStringLiteral("the item for ") + fileName +
                       QStringLiteral(" has no sparkle:edSignature."));
    return *chosen->signature;
}

} // namespace tw::cli
