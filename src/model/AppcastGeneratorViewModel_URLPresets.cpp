/*
 * Keeps the saved URL presets both in the form state and in the settings store. Every change
 * copies the list, edits the copy, sets it back on the form and writes it out at once. Presets are
 * found by their QUuid id. URLs are trimmed, and blank optional text becomes absent.
 * applyMatchingURLPreset fills only the form fields that are still empty, taking them from the
 * preset matched to an app name.
 */
#include "AppcastGeneratorViewModel.h"
#include "platform/SettingsStore.h"

namespace tw {
namespace {

// Examples: "  " becomes absent and " x " becomes "x".
std::optional<QString> absentWhenEmpty(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

} // namespace

// A missing settings key or undecodable data leaves the current presets untouched.
void AppcastGeneratorViewModel::loadURLPresets()
{
    const auto stored = settings().data(urlPresetsDefaultsKey);
    if (!stored)
        return;
    if (const auto presets = decodeURLPresets(*stored))
        form().setSavedURLPresets(*presets);
}

void AppcastGeneratorViewModel::persistURLPresets()
{
    // Written now, so that a preset the user just saved is not reported as kept when it was not.
    SettingsStore &store = settings();
    // The flush makes the write happen now. A failed flush is shown as an error, while the
    // in-memory list keeps the change.
    store.setValue(urlPresetsDefaultsKey, encodeURLPresets(form().savedURLPresets()));
    if (!store.flush())
        status().setErrorMessage(QStringLiteral("Could not save the URL presets: ") + store.lastError());
}

// A preset is refused only when both the URL and the notes URL are blank; the app name may be
// blank. Each call gets a new random id, so adding the same text twice makes two presets.
void AppcastGeneratorViewModel::addURLPreset(const QString &appName, const QString &url,
                                             const QString &releaseNotesURL)
{
    const QString trimmedURL = url.trimmed();
    const auto notes = absentWhenEmpty(releaseNotesURL);
    if (trimmedURL.isEmpty() && !notes)
        return;
    QList<URLPreset> presets = form().savedURLPresets();
    presets.append(URLPreset{QUuid::createUuid(), absentWhenEmpty(appName), trimmedURL, notes});
    form().setSavedURLPresets(presets);
    persistURLPresets();
}

// An unknown id, or a URL and notes that are both blank, changes and saves nothing.
void AppcastGeneratorViewModel::updateURLPreset(const QUuid &id, const QString &appName, const QString &url,
                                                const QString &releaseNotesURL)
{
    QList<URLPreset> presets = form().savedURLPresets();
    const auto preset =
        std::find_if(presets.begin(), presets.end(), [&id](const URLPreset &p) { return p.id == id; });
    const QString trimmedURL = url.trimmed();
    const auto notes = absentWhenEmpty(releaseNotesURL);
    if (preset == presets.end() || (trimmedURL.isEmpty() && !notes))
        return;
    preset->appName = absentWhenEmpty(appName);
    preset->urlString = trimmedURL;
    preset->releaseNotesURLString = notes;
    form().setSavedURLPresets(presets);
    persistURLPresets();
}

// Blank text clears the preset's notes URL. Unlike updateURLPreset, this does not check the
// preset's URL.
void AppcastGeneratorViewModel::setPresetReleaseNotesURL(const QString &releaseNotesURL, const QUuid &id)
{
    QList<URLPreset> presets = form().savedURLPresets();
    const auto preset =
        std::find_if(presets.begin(), presets.end(), [&id](const URLPreset &p) { return p.id == id; });
    if (preset == presets.end())
        return;
    preset->releaseNotesURLString = absentWhenEmpty(releaseNotesURL);
    form().setSavedURLPresets(presets);
    persistURLPresets();
}

// Removes every preset with the same id. An unknown id still saves the unchanged list.
void AppcastGeneratorViewModel::removeURLPreset(const URLPreset &preset)
{
    QList<URLPreset> presets = form().savedURLPresets();
    presets.removeIf([&preset](const URLPreset &p) { return p.id == preset.id; });
    form().setSavedURLPresets(presets);
    persistURLPresets();
}

std::optional<URLPreset> AppcastGeneratorViewModel::matchingURLPreset(const QString &appName) const
{
    return tw::matchingURLPreset(form().savedURLPresets(), appName);
}

void AppcastGeneratorViewModel::applyMatchingURLPreset(const QString &appName, const QString &fileName)
{
    const auto preset = matchingURLPreset(appName);
    if (!preset)
        return;
    QStringList filled;
    if (form().updateURL().isEmpty() && !preset->urlString.isEmpty()) {
        QString url = preset->urlString;
        if (url.endsWith(QLatin1Char('/')))
            url += fileName;
        form().setUpdateURL(url);
        filled << QStringLiteral("Update File URL");
    }
    if (form().releaseNotesURL().isEmpty() && preset->releaseNotesURLString &&
        !preset->releaseNotesURLString->isEmpty()) {
        form().setReleaseNotesURL(*preset->releaseNotesURLString);
        filled << QStringLiteral("Release Notes URL");
    }
    // When both fields already had values, no message is shown.
    if (filled.isEmpty())
        return;
    status().setSuccessMessage(QStringLiteral("Auto-filled ") + filled.join(QStringLiteral(" and ")) +
                               QStringLiteral(" from saved preset \"") + preset->displayName() +
                               QLatin1Char('"'));
}

} // namespace tw
