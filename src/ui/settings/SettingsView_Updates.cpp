/*
 * Builds the settings tab for the app's own updater and repaints it from cached preference
 * members. buildUpdatesTab creates a version box with a Check Now button, four option checkboxes,
 * an interval menu, a save-error label and last-checked labels. Each checkbox writes both its
 * member flag and the updater. redrawUpdates pushes those flags and the updater's interval, save
 * error and last check date back into the widgets with signals blocked, so a redraw never runs the
 * write path again. checkIntervals supplies the menu's titles and second counts.
 */
#include "SectionHeaderLocal.h"
#include "SettingsView.h"
#include "model/AppcastGeneratorViewModel.h"
#include "model/SettingsBackedUpdater.h"
#include "model/UpdaterViewModel.h"
#include "platform/SettingsStore.h"
#include "ui/BlueButton.h"
#include "ui/PanelFrame.h"
#include "ui/ViewBuilders.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLocale>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tw {
namespace {

using theme::TextStyle;
using theme::Tint;

QCheckBox *checkBox(const QString &title, const QString &objectName, QWidget *parent)
{
    auto *box = new QCheckBox(title, parent);
    box->setObjectName(objectName);
    return box;
}

// QSignalBlocker mutes toggled for this scope, so syncing a box from state does not run the
// handlers that write to the updater.
void setCheckedQuietly(QCheckBox *box, bool checked)
{
    const QSignalBlocker quiet(box);
    box->setChecked(checked);
}

} // namespace

// A function-local static, built once on first call, so the returned reference stays valid.
// Seconds: 3600 is one hour, 86400 one day, 604800 seven days, 2592000 thirty days.
const QList<std::pair<QString, double>> &SettingsView::checkIntervals()
{
    static const QList<std::pair<QString, double>> entries = {
        {QStringLiteral("Hourly"), 3600},
        {QStringLiteral("Daily"), 86400},
        {QStringLiteral("Weekly"), 604800},
        {QStringLiteral("Monthly"), 2592000},
    };
    return entries;
}

QWidget *SettingsView::buildUpdatesTab()
{
    QVBoxLayout *column = nullptr;
    QScrollArea *page = settingsTabPage(QStringLiteral("updatesTab"), column);
    QWidget *content = page->widget();
    QVBoxLayout *section = nullptr;
    column->addWidget(settingsSection(QStringLiteral("arrow.triangle.2.circlepath"),
                                      QStringLiteral("App Update Settings"), section, content));
    section->setSpacing(16);

    // The running version and a check on demand.
    auto *versionBox = new PanelFrame(content);
    versionBox->setObjectName(QStringLiteral("currentVersionBox"));
    versionBox->setFill([](const QPalette &p) { return theme::withAlpha(theme::color(Tint::Blue, p), 0.1); });
    versionBox->setRadius(8);
    auto *versionRow = new QHBoxLayout(versionBox);
    versionRow->setContentsMargins(16, 8, 16, 8);
    auto *versionTexts = new QVBoxLayout;
    versionTexts->setSpacing(2);
    versionTexts->addWidget(build::text(QStringLiteral("Current Version"), TextStyle::Headline,
                                        QFont::DemiBold, Tint::Primary, versionBox));
    // The version line appears only when both strings are present; "1.2" and "45" give "Version
    // 1.2 (Build 45)".
    if (m_version.shortVersion && m_version.bundleVersion) {
        versionTexts->addWidget(build::text(QStringLiteral("Version ") + *m_version.shortVersion +
                                                QStringLiteral(" (Build ") + *m_version.bundleVersion +
                                                QLatin1Char(')'),
                                            TextStyle::Subheadline, QFont::Normal, Tint::Secondary,
                                            versionBox, QStringLiteral("currentVersionLabel")));
    }
    versionRow->addLayout(versionTexts);
    versionRow->addStretch();
    auto *checkNow = new BlueButton(QStringLiteral("Check Now"), QString(),
                                    BlueButton::Style{false, false, true}, versionBox);
    checkNow->setObjectName(QStringLiteral("checkNowButton"));
    // Check Now goes straight to the updater; nothing on this tab is redrawn by the click itself.
    connect(checkNow, &QAbstractButton::clicked, this, [this] { m_updater.checkForUpdates(); });
    versionRow->addWidget(checkNow);
    section->addWidget(versionBox);
    section->addWidget(settingsDivider(content));

    // The options.
    auto *options = new QVBoxLayout;
    options->setContentsMargins(8, 0, 8, 0);
    options->setSpacing(8);
    auto *automaticRow = new QHBoxLayout;
    m_automaticChecks = checkBox(QStringLiteral("Automatically check for updates"),
                                 QStringLiteral("automaticChecksCheckBox"), content);
    automaticRow->addWidget(m_automaticChecks);
    automaticRow->addStretch();
    m_interval = new QComboBox(content);
    m_interval->setObjectName(QStringLiteral("checkIntervalMenu"));
    m_interval->setAccessibleName(QStringLiteral("Check interval"));
    m_interval->setFixedWidth(120);
    // Each item carries its seconds as item data, which redrawUpdates looks up with findData to
    // select the entry.
    for (const auto &[title, seconds] : checkIntervals())
        m_interval->addItem(title, seconds);
    automaticRow->addWidget(m_interval);
    options->addLayout(automaticRow);
    m_automaticDownloads = checkBox(QStringLiteral("Automatically download updates"),
                                    QStringLiteral("automaticDownloadsCheckBox"), content);
    options->addWidget(m_automaticDownloads);
    m_startupCheck = checkBox(QStringLiteral("Check for updates on startup"),
                              QStringLiteral("checkAtStartupCheckBox"), content);
    options->addWidget(m_startupCheck);
    m_releaseNotes = checkBox(QStringLiteral("Show release notes when available"),
                              QStringLiteral("showReleaseNotesCheckBox"), content);
    options->addWidget(m_releaseNotes);
    // Hidden until redrawUpdates finds a non-empty save error in the updater.
    m_updateSaveError = build::text(QString(), TextStyle::Caption, QFont::Normal, Tint::Red, content);
    m_updateSaveError->setObjectName(QStringLiteral("updateSettingsSaveError"));
    m_updateSaveError->setWordWrap(true);
    m_updateSaveError->hide();
    options->addWidget(m_updateSaveError);
    section->addLayout(options);
    section->addWidget(settingsDivider(content));

    // Only this handler redraws, because automatic checks decide whether the download box is
    // enabled and whether the interval menu is shown.
    connect(m_automaticChecks, &QCheckBox::toggled, this, [this](bool on) {
        m_automaticallyChecksForUpdates = on;
        m_updater.setAutomaticallyChecksForUpdates(on);
        redrawUpdates();
    });
    connect(m_automaticDownloads, &QCheckBox::toggled, this, [this](bool on) {
        m_automaticallyDownloadsUpdates = on;
        m_updater.setAutomaticallyDownloadsUpdates(on);
    });
    connect(m_startupCheck, &QCheckBox::toggled, this, [this](bool on) {
        m_checkAtStartup = on;
        m_updater.setPreference(UpdaterKeys::checkAtStartup, on);
    });
    connect(m_releaseNotes, &QCheckBox::toggled, this, [this](bool on) {
        m_showReleaseNotes = on;
        m_updater.setPreference(UpdaterKeys::showReleaseNotes, on);
    });
    // activated fires only for a user choice, not for setCurrentIndex, so the redraw's own
    // selection never writes back to the updater.
    connect(m_interval, &QComboBox::activated, this,
            [this](int index) { m_updater.setUpdateCheckInterval(m_interval->itemData(index).toDouble()); });

    // When the last check ran.
    auto *information = new QVBoxLayout;
    information->setContentsMargins(8, 0, 8, 0);
    information->setSpacing(4);
    information->addWidget(build::text(QStringLiteral("Update Information"), TextStyle::Subheadline,
                                       QFont::DemiBold, Tint::Primary, content));
    auto *lastRow = new QHBoxLayout;
    lastRow->setSpacing(4);
    m_lastCheckedTitle = build::text(QString(), TextStyle::Caption, QFont::Normal, Tint::Secondary, content,
                                     QStringLiteral("lastCheckedTitle"));
    m_lastChecked = build::text(QString(), TextStyle::Caption, QFont::Medium, Tint::Secondary, content,
                                QStringLiteral("lastCheckedDate"));
    lastRow->addWidget(m_lastCheckedTitle);
    lastRow->addWidget(m_lastChecked);
    lastRow->addStretch();
    information->addLayout(lastRow);
    section->addLayout(information);
    column->addStretch();
    return page;
}

void SettingsView::redrawUpdates()
{
    // The redraw can be called before the tab is built; m_automaticChecks is null until then and
    // the other widgets would be too.
    if (!m_automaticChecks)
        return;
    setCheckedQuietly(m_automaticChecks, m_automaticallyChecksForUpdates);
    setCheckedQuietly(m_automaticDownloads, m_automaticallyDownloadsUpdates);
    // Automatic downloads can be changed only while automatic checks are on, though its stored
    // value is still shown.
    m_automaticDownloads->setEnabled(m_automaticallyChecksForUpdates);
    setCheckedQuietly(m_startupCheck, m_checkAtStartup);
    setCheckedQuietly(m_releaseNotes, m_showReleaseNotes);
    m_updateSaveError->setText(m_updater.saveError());
    m_updateSaveError->setVisible(!m_updater.saveError().isEmpty());

    m_interval->setVisible(m_automaticallyChecksForUpdates);
    // With no stored interval the updater's default is used. findData compares exactly, so 86400
    // selects "Daily" (index 1), while a value not in the list gives -1 and leaves the menu blank.
    const double interval =
        m_updater.updateCheckInterval().value_or(SettingsBackedUpdater::defaultCheckInterval);
    const int index = m_interval->findData(interval);
    // The index is set only when it changes.
    if (m_interval->currentIndex() != index)
        m_interval->setCurrentIndex(index);

    // The date is optional; when present it is converted to local time and shown in the current
    // locale's short format, otherwise the date label is cleared and hidden.
    if (const auto last = m_updater.lastUpdateCheckDate()) {
        m_lastCheckedTitle->setText(QStringLiteral("Last checked:"));
        m_lastChecked->setText(QLocale().toString(last->toLocalTime(), QLocale::ShortFormat));
        m_lastChecked->show();
    } else {
        m_lastCheckedTitle->setText(QStringLiteral("Never checked for updates"));
        m_lastChecked->clear();
        m_lastChecked->hide();
    }
}

} // namespace tw
