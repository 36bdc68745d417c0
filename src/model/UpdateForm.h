/*
 * Keeps the form's values as plain fields with no checks between them. Versions, addresses and the
 * file are stored as given, and nothing ties one to another. Filling many fields at once raises
 * one field signal and one changed() for each value that actually differs. A view listening only
 * to changed() may therefore redraw several times in a row.
 */
#pragma once

#include "core/URLPreset.h"
#include "model/ObservableState.h"

#include <QList>
#include <QString>
#include <optional>

namespace tw {

// The update being published as the form shows it: the chosen item, the app it came from, the
// versions, title, notes and addresses of the item, and the saved URL presets the form picks from.
// Setters compare, assign and notify: first the field's own signal, then changed().
class UpdateForm final : public ObservableState
{
    Q_OBJECT

public:
    using ObservableState::ObservableState;

    // The description a new form starts with.
    static inline const QString defaultDescription = QStringLiteral(
        "<h3>What's New</h3>\n<ul>\n    <li>Added a new feature</li>\n    <li>Fixed several bugs</li>\n"
        "    <li>Performance improvements</li>\n</ul>");

    // No file chosen is nullopt, which differs from an empty path. Setting QString() over nullopt
    // counts as a change and notifies.
    const std::optional<QString> &selectedFile() const { return m_selectedFile; }
    void setSelectedFile(const std::optional<QString> &value)
    {
        assign(m_selectedFile, value, &UpdateForm::selectedFileChanged);
    }
    bool draggedOver() const { return m_draggedOver; }
    void setDraggedOver(bool value) { assign(m_draggedOver, value, &UpdateForm::draggedOverChanged); }
    bool isWindowsApp() const { return m_isWindowsApp; }
    void setIsWindowsApp(bool value) { assign(m_isWindowsApp, value, &UpdateForm::isWindowsAppChanged); }
    const QString &appName() const { return m_appName; }
    void setAppName(const QString &value) { assign(m_appName, value, &UpdateForm::appNameChanged); }
    const QString &title() const { return m_title; }
    void setTitle(const QString &value) { assign(m_title, value, &UpdateForm::titleChanged); }
    const QString &description() const { return m_description; }
    void setDescription(const QString &value)
    {
        assign(m_description, value, &UpdateForm::descriptionChanged);
    }
    // Addresses are kept as text, not QUrl, so an address that would not parse is stored exactly
    // as typed.
    const QString &releaseNotesURL() const { return m_releaseNotesURL; }
    void setReleaseNotesURL(const QString &value)
    {
        assign(m_releaseNotesURL, value, &UpdateForm::releaseNotesURLChanged);
    }
    const QString &updateURL() const { return m_updateURL; }
    void setUpdateURL(const QString &value) { assign(m_updateURL, value, &UpdateForm::updateURLChanged); }
    const QString &version() const { return m_version; }
    void setVersion(const QString &value) { assign(m_version, value, &UpdateForm::versionChanged); }
    const QString &shortVersion() const { return m_shortVersion; }
    void setShortVersion(const QString &value)
    {
        assign(m_shortVersion, value, &UpdateForm::shortVersionChanged);
    }
    // Comparing the lists uses URLPreset's equality item by item in order, so reordered presets
    // count as a change.
    const QList<URLPreset> &savedURLPresets() const { return m_savedURLPresets; }
    void setSavedURLPresets(const QList<URLPreset> &value)
    {
        assign(m_savedURLPresets, value, &UpdateForm::savedURLPresetsChanged);
    }
    const std::optional<QString> &originalAppURL() const { return m_originalAppURL; }
    // As with selectedFile, nullopt and an empty string are different values here, and moving
    // between them notifies.
    void setOriginalAppURL(const std::optional<QString> &value)
    {
        assign(m_originalAppURL, value, &UpdateForm::originalAppURLChanged);
    }

signals:
    void selectedFileChanged();
    void draggedOverChanged();
    void isWindowsAppChanged();
    void appNameChanged();
    void titleChanged();
    void descriptionChanged();
    void releaseNotesURLChanged();
    void updateURLChanged();
    void versionChanged();
    void shortVersionChanged();
    void savedURLPresetsChanged();
    void originalAppURLChanged();

private:
    std::optional<QString> m_selectedFile;
    bool m_draggedOver = false;
    bool m_isWindowsApp = false;
    QString m_appName;
    QString m_title;
    // A new form starts with the default HTML description. Setting defaultDescription on it is
    // silent, while setting an empty string notifies.
    QString m_description = defaultDescription;
    QString m_releaseNotesURL;
    QString m_updateURL;
    QString m_version;
    QString m_shortVersion;
    QList<URLPreset> m_savedURLPresets;
    std::optional<QString> m_originalAppURL;
};

} // namespace tw
