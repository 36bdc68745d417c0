#include "SetupCheckReport.h"

#include <QStringList>

namespace tw {
namespace {

QString shortenedKey(const QString &key)
{
    return key.left(20) + QStringLiteral("...");
}

} // namespace

QString setupCheckInProgress()
{
    return QStringLiteral("[INFO] Validating signing setup...");
}

QString setupCheckReport(const SetupCheckFindings &findings)
{
    QStringList issues;
    QStringList recommendations;
    const QString &expected = findings.expectedKey;
    if (expected.isEmpty()) {
        issues << QStringLiteral("[FAIL] No EdDSA public key found");
        recommendations << QStringLiteral("• Run 'Generate Keys' to create EdDSA signing keys");
    }

    // The report replaces the "validating" line once a bundle was read; without one, it stays.
    QString text = setupCheckInProgress();
    if (!findings.bundle) {
        issues << QStringLiteral("[FAIL] Failed to extract app bundle: ") +
                      findings.bundle.errorDescription();
    } else {
        const auto &[bundleName, appKey] = findings.bundle.value();
        text = QStringLiteral("[OK] Valid app bundle found: ") + bundleName;
        if (!appKey) {
            issues << QStringLiteral("[FAIL] No SUPublicEDKey found in app's Info.plist");
            recommendations << QStringLiteral("• Add SUPublicEDKey to your app's Info.plist")
                            << QStringLiteral("• Key value: ") + expected;
        } else if (!expected.isEmpty() && *appKey != expected) {
            issues << QStringLiteral("[FAIL] Key mismatch: App's SUPublicEDKey doesn't match generated key");
            recommendations << QStringLiteral("• Update your app's Info.plist with the correct SUPublicEDKey")
                            << QStringLiteral("• Current app key: ") + shortenedKey(*appKey)
                            << QStringLiteral("• Expected key: ") + shortenedKey(expected);
        } else if (!expected.isEmpty()) {
            text += QStringLiteral("\n[OK] SUPublicEDKey matches generated key");
        }
    }

    if (findings.framework)
        text += QLatin1Char('\n') + findings.framework.value();
    else
        recommendations << QStringLiteral("• Ensure Sparkle framework is properly embedded in your app");
    if (!issues.isEmpty())
        text += QStringLiteral("\n\n[ISSUES] Issues Found:\n") + issues.join(QLatin1Char('\n'));
    if (!recommendations.isEmpty())
        text += QStringLiteral("\n\n[TIP] Recommendations:\n") + recommendations.join(QLatin1Char('\n'));
    text += QStringLiteral("\n\n[HELP] For 'Improperly Signed' Errors:\n"
                           "1. Ensure SUPublicEDKey in Info.plist matches generated key\n"
                           "2. Check Sparkle framework version compatibility\n"
                           "3. Test with a fresh build");
    return text;
}

} // namespace tw
