/*
 * Turns an error's kind and payload into the message a user reads. The kinds that carry tool
 * output put it on its own line below a fixed sentence, and the remaining kinds return fixed text
 * alone.
 */
#include "AppcastGeneratorError.h"

namespace tw {

QString AppcastGeneratorError::description() const
{
    // The switch names every Kind, so the empty return after it is reached only for a value
    // outside the enumeration.
    switch (m_kind) {
    case Kind::signingFailed: {
        const QString sentence = QStringLiteral(
            "Failed to sign the update file. Check that your EdDSA keys are configured correctly.");
        // The output is trimmed and its line added only when something is left, so empty or
        // blank-only output gives the bare sentence. The other output kinds append the payload as
        // it is, so an empty payload leaves them ending in a newline.
        const QString detail = m_payload.trimmed();
        return detail.isEmpty() ? sentence : sentence + QLatin1Char('\n') + detail;
    }
    case Kind::zipCreationFailed:
        return QStringLiteral("Failed to create a ZIP archive from the app bundle.\n") + m_payload;
    case Kind::dmgCreationFailed:
        return QStringLiteral("create-dmg failed to build the disk image.\n") + m_payload;
    case Kind::dmgSigningFailed:
        return QStringLiteral("Failed to code sign the DMG. Check your signing identity in Settings.\n") +
               m_payload;
    case Kind::dmgZipFailed:
        return QStringLiteral("Failed to compress the generated DMG.\n") + m_payload;
    case Kind::codesignFailed:
        // The captured output is the entire message, with no sentence of its own.
        return m_payload;
    case Kind::invalidFile:
        return QStringLiteral("Invalid file format. Please select a ZIP or DMG file.");
    case Kind::missingSparkleTools:
        return QStringLiteral("Sparkle generate_appcast tool not found. Please locate it in Settings.");
    case Kind::fileNotFound:
        return QStringLiteral("File not found or cannot be accessed.");
    case Kind::invalidAppBundle:
        return QStringLiteral(
            "Invalid app bundle or missing Info.plist. Ensure your ZIP contains a valid .app bundle.");
    case Kind::toolNotExecutable:
        return QStringLiteral("generate_appcast tool found but not executable. Check file permissions.");
    case Kind::missingCreateDmgTool:
        return QStringLiteral("create-dmg tool not found. Install it or set its path in Settings.");
    }
    return {};
}

} // namespace tw
