#pragma once

#include "CliPrompts.h"
#include "SigningKeySource.h"
#include "model/AppcastGeneratorViewModel.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <optional>

namespace tw {
class SettingsStore;
}

namespace tw::cli {

enum Exit
{
    ExitOk = 0,
    ExitFailed = 1,
    ExitUsage = 2
};

// The command line after the command name: options with values, flags and positional words.
struct Arguments
{
    QStringList positional;
    QHash<QString, QString> values;
    QSet<QString> flags;

    bool has(const char *option) const
    {
        const QString name = QLatin1String(option);
        return values.contains(name) || flags.contains(name);
    }
    QString value(const char *option) const { return values.value(QLatin1String(option)); }
};

// The commands, each driving the same generator model as the window. The model only ever reads
// the signing key here: a key is created by "keys --generate" and nothing else.
class Cli
{
public:
    explicit Cli(SettingsStore &settings);

    int generate(const Arguments &args);
    int validate(const Arguments &args);
    int verify(const Arguments &args);
    int verifyUpload(const QString &file, const QString &url);
    int keys(const Arguments &args);

private:
    // The key this run signs and checks with (--ed-key-file, else the keyring's), put into the
    // model; nothing, after saying why, when there is none.
    std::optional<SigningKeySource> useSigningKey(const Arguments &args);
    QString toolsFolder() const;

    CliPrompts m_prompts;
    CliDesktop m_desktop;
    AppcastGeneratorViewModel m_model;
};

// Prints "tarnwick-cli: " + message on standard error.
void complain(const QString &message);

} // namespace tw::cli
