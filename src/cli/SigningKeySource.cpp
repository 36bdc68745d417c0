/*
 * Gives the command line its view of the publisher's key. A key file is loaded and split into its
 * public key and its stored secret. A missing keyring key is explained by running the tools
 * folder's generate_keys with -p and reading its output. Public key text is checked by decoding
 * it.
 */
#include "SigningKeySource.h"

#include "CliOutput.h"
#include "platform/ToolRun.h"
#include "signing/KeyFile.h"

namespace tw::cli {

Result<SigningKeySource> keyFromFile(const QString &path)
{
    // Warnings raised while loading go to standard error with a WARNING: prefix and do not stop
    // the load.
    auto key = eddsa::loadSigningKey(eddsa::KeySource{path, {}}, [](const QString &warning) {
        printErrorLine(QStringLiteral("WARNING: ") + warning);
    });
    if (!key)
        return key.error();
    // The stored secret is copied into a QByteArray, which becomes the key text handed to the
    // signing tool.
    const eddsa::SecretBytes secret = key->storedSecret();
    return SigningKeySource{key->publicKeyBase64(), QByteArray(secret.view().data(), secret.view().size())};
}

QString missingKeyringKeyMessage(const QString &toolsFolder)
{
    const QString tool = toolsFolder + QStringLiteral("/generate_keys");
    ToolRun run(tool, {QStringLiteral("-p")});
    const ToolRunResult result = run.run();
    if (!result.launched)
        return QStringLiteral("cannot run ") + tool + QStringLiteral(": ") + result.launchError +
               QStringLiteral("; pass --ed-key-file FILE to sign without it.");
    // The unreachable keyring is recognized by its message text, and the fixed prefix is stripped
    // so that only generate_keys' reason remains; any other output is read as a keyring with no
    // key.
    if (result.output.contains(QLatin1String("The keyring (Secret Service) is not available"))) {
        QString detail = result.output.trimmed();
        detail.remove(QStringLiteral("ERROR: The keyring (Secret Service) is not available: "));
        return QStringLiteral("the keyring (Secret Service) is not available (") + detail +
               QStringLiteral("); pass --ed-key-file FILE (or - for standard input) to sign without it.");
    }
    return QStringLiteral("there is no signing key in the keyring. Create one with "
                          "\"tarnwick-cli keys --generate\", or pass --ed-key-file FILE.");
}

bool isPublicKey(const QString &text)
{
    return eddsa::publicKeyFromBase64(text).ok();
}

} // namespace tw::cli
