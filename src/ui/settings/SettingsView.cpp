#include "SettingsView.h"

#include "SectionHeaderLocal.h"
#include "ToggleSwitch.h"
#include "model/AppcastGeneratorViewModel.h"
#include "model/Updater.h"
#include "model/UpdaterViewModel.h"
#include "platform/Desktop.h"
#include "platform/SettingsStore.h"
#include "ui/PanelFrame.h"
#include "ui/ViewBuilders.h"
#include "ui/WheelGuard.h"

#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

namespace tw {
namespace {

using theme::TextStyle;
using theme::Tint;

struct GeneralPreference
{
    QString key;
    QString title;
    QString description;
    QString objectName;
};

const QList<GeneralPreference> &generalPreferences()
{
    static const QList<GeneralPreference> rows = {
        {QStringLiteral("AutoExtractAppInfo"), QStringLiteral("Auto-extract app info from ZIP files"),
         QStringLiteral("Automatically fill version information when selecting ZIP files"),
         QStringLiteral("autoExtractAppInfoSwitch")},
        {QStringLiteral("ShowDetailedErrorMessages"), QStringLiteral("Show detailed error messages"),
         QStringLiteral("Display additional diagnostic information in error messages"),
         QStringLiteral("showDetailedErrorMessagesSwitch")},
        {QStringLiteral("PreserveOriginalFileLocations"), QStringLiteral("Preserve original file locations"),
         QStringLiteral("Keep generated files in the same directory as source files"),
         QStringLiteral("preserveOriginalFileLocationsSwitch")},
        {QStringLiteral("CompressAppcastAndArchive"), QStringLiteral("Bundle Appcast and Archive"),
         QStringLiteral("Compress the appcast.xml and the update archive into a single release ZIP"),
         QStringLiteral("compressAppcastAndArchiveSwitch")},
    };
    return rows;
}

} // namespace

QSize SettingsView::windowSizeFor(const QRect &available)
{
    // Room for the title bar and frame the window manager adds.
    constexpr int decoration = 40;
    if (available.isEmpty())
        return {windowWidth, windowHeight};
    return {qMin(windowWidth, available.width()), qMin(windowHeight, available.height() - decoration)};
}

SettingsView::SettingsView(AppcastGeneratorViewModel &model, UpdaterViewModel &updater,
                           ApplicationVersion version, QWidget *parent)
    : QWidget(parent, Qt::Window), m_model(model), m_updater(updater), m_version(std::move(version))
{
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Settings"));
    installWheelGuard();
    setFixedSize(windowSizeFor(screen() ? screen()->availableGeometry() : QRect()));
    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(20, 20, 20, 20);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    m_tabs->setDocumentMode(true);
    const auto icon = [](const QString &symbol) {
        return theme::symbolIcon(symbol, theme::color(Tint::Secondary));
    };
    m_tabs->addTab(buildGeneralTab(), icon(QStringLiteral("gear")), QStringLiteral("General"));
    m_tabs->addTab(buildUpdatesTab(), icon(QStringLiteral("arrow.triangle.2.circlepath")),
                   QStringLiteral("Updates"));
    m_tabs->addTab(buildSparkleTab(), icon(QStringLiteral("sparkles")), QStringLiteral("Sparkle"));
    m_tabs->addTab(buildAboutTab(), icon(QStringLiteral("info.circle")), QStringLiteral("About"));
    frame->addWidget(m_tabs);

    connect(&m_model.settings(), &SettingsStore::valueChanged, this, &SettingsView::redrawGeneral);
    connect(&m_updater, &UpdaterViewModel::changed, this, &SettingsView::redrawUpdates);
    connect(&m_model, &AppcastGeneratorViewModel::changed, this, &SettingsView::redrawSparkle);
    redrawGeneral(QString());
    loadSparkleSettings();
    redrawSparkle();
}

void SettingsView::setCurrentTab(Tab tab)
{
    m_tabs->setCurrentIndex(static_cast<int>(tab));
}

SettingsView::Tab SettingsView::currentTab() const
{
    return static_cast<Tab>(m_tabs->currentIndex());
}

QUrl SettingsView::donationPage()
{
    return QUrl(QStringLiteral("https://example.com/orvelle/donate"), QUrl::StrictMode);
}

QUrl SettingsView::makerWebsite()
{
    return QUrl(QStringLiteral("https://example.com/orvelle"), QUrl::StrictMode);
}

QString SettingsView::makerWebsiteLabel()
{
    return QStringLiteral("example.com/orvelle");
}

QUrl SettingsView::sparkleWebsite()
{
    return QUrl(QStringLiteral("https://sparkle-project.org"), QUrl::StrictMode);
}

QUrl SettingsView::createDmgProjectPage()
{
    return QUrl(QStringLiteral("https://github.com/create-dmg/create-dmg"), QUrl::StrictMode);
}

void SettingsView::openPage(const QUrl &page)
{
    if (page.isValid())
        m_model.desktop().openUrl(page);
}

void SettingsView::showEvent(QShowEvent *event)
{
    loadSparkleSettings();
    QWidget::showEvent(event);
}

void SettingsView::loadSparkleSettings()
{
    const SettingsStore &settings = m_model.settings();
    m_automaticallyChecksForUpdates = m_updater.automaticallyChecksForUpdates();
    m_automaticallyDownloadsUpdates = m_updater.automaticallyDownloadsUpdates();
    m_checkAtStartup = settings.boolOr(UpdaterKeys::checkAtStartup, true);
    m_showReleaseNotes = settings.boolOr(UpdaterKeys::showReleaseNotes, true);
    redrawUpdates();
}

QWidget *SettingsView::buildGeneralTab()
{
    QVBoxLayout *column = nullptr;
    QScrollArea *page = settingsTabPage(QStringLiteral("generalTab"), column);
    QWidget *content = page->widget();
    QVBoxLayout *rows = nullptr;
    column->addWidget(settingsSection(QStringLiteral("slider.horizontal.3"),
                                      QStringLiteral("General Preferences"), rows, content));
    rows->setSpacing(8);
    // Header and rows: the section's own 12 points after the header, 8 between rows.
    rows->insertSpacing(1, 4);
    for (const GeneralPreference &preference : generalPreferences()) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 4, 0, 4);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(
            build::text(preference.title, TextStyle::Caption, QFont::Medium, Tint::Primary, content));
        auto *description =
            build::text(preference.description, TextStyle::Caption2, QFont::Normal, Tint::Secondary, content);
        description->setWordWrap(true);
        texts->addWidget(description);
        row->addLayout(texts, 1);
        auto *toggle = new ToggleSwitch(content);
        toggle->setObjectName(preference.objectName);
        toggle->setAccessibleName(preference.title);
        const QString key = preference.key;
        connect(toggle, &QAbstractButton::toggled, this,
                [this, key](bool on) { m_model.settings().setValue(key, on); });
        row->addWidget(toggle, 0, Qt::AlignVCenter);
        rows->addLayout(row);
        m_generalSwitches.append({key, toggle});
    }
    column->addStretch();
    return page;
}

void SettingsView::redrawGeneral(const QString &key)
{
    for (const auto &[preferenceKey, toggle] : std::as_const(m_generalSwitches)) {
        if (!key.isEmpty() && key != preferenceKey)
            continue;
        const bool on = m_model.settings().boolOr(preferenceKey, true);
        if (toggle->isChecked() != on) {
            const QSignalBlocker quiet(toggle);
            toggle->setChecked(on);
            toggle->update();
        }
    }
    if (key == UpdaterKeys::checkAtStartup || key == UpdaterKeys::showReleaseNotes) {
        // Written elsewhere (the self-update engine, another window): follow it.
        m_checkAtStartup = m_model.settings().boolOr(UpdaterKeys::checkAtStartup, true);
        m_showReleaseNotes = m_model.settings().boolOr(UpdaterKeys::showReleaseNotes, true);
        redrawUpdates();
    }
}

} // namespace tw
