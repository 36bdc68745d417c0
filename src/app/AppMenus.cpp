/*
 * Builds the whole menu bar in the constructor. Every action goes through add, which names it,
 * gives it an optional application-wide shortcut and connects its trigger to a handler. The
 * handlers reach the updater view model, the settings callback, the process-wide menu
 * notifications, the main window's close or the desktop's URL opener. The About panel is created
 * on demand and held by a QPointer, so it is reused while it is open and rebuilt after closing
 * deletes it. action() looks up any of these actions by object name.
 */
#include "AppMenus.h"

#include "MenuNotifications.h"
#include "model/UpdaterViewModel.h"
#include "platform/Desktop.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

namespace tw {

AppMenus::AppMenus(QMainWindow &window, UpdaterViewModel &updater, Desktop &desktop,
                   ApplicationVersion version, std::function<void()> openSettings, QObject *parent)
    : QObject(parent), m_window(window), m_updater(updater), m_desktop(desktop),
      m_version(std::move(version)), m_openSettings(std::move(openSettings))
{
    QMenuBar *bar = m_window.menuBar();

    // On a Mac, Qt moves About and Settings… into the application menu by their roles; elsewhere
    // the first menu holds them.
    QMenu *application = bar->addMenu(QStringLiteral("Tarnwick"));
    application->setObjectName(QStringLiteral("applicationMenu"));
    QAction *about = add(application, QStringLiteral("About Tarnwick"), QStringLiteral("aboutAction"), {},
                         [this] { showAboutPanel(); });
    about->setMenuRole(QAction::AboutRole);
    application->addSeparator();
    QAction *check =
        add(application, QStringLiteral("Check for Updates..."), QStringLiteral("checkForUpdatesAction"), {},
            [this] { m_updater.checkForUpdates(); });
    check->setMenuRole(QAction::ApplicationSpecificRole);
    // The item tracks canCheckForUpdates on every changed signal. It is called once now as well,
    // because no signal has fired yet. With check as context, the connection ends when the action
    // is destroyed.
    const auto followCanCheck = [this, check] { check->setEnabled(m_updater.canCheckForUpdates()); };
    connect(&m_updater, &UpdaterViewModel::changed, check, followCanCheck);
    followCanCheck();
    application->addSeparator();
    QAction *settings =
        add(application, QStringLiteral("Settings\u2026"), QStringLiteral("settingsMenuAction"),
            QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] {
                // The callback may be empty, in which case the item does nothing.
                if (m_openSettings)
                    m_openSettings();
            });
    settings->setMenuRole(QAction::PreferencesRole);

    QMenu *file = bar->addMenu(QStringLiteral("File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    // The menu posts a notification instead of calling a window, so it works whichever window, if
    // any, is listening.
    add(file, QStringLiteral("Select ZIP file..."), QStringLiteral("selectZipFileAction"),
        QKeySequence(Qt::CTRL | Qt::Key_O), [] { MenuNotifications::center().postSelectFileFromMenu(); });
    file->addSeparator();
    // Quitting closes the main window, so the program ends the way closing it ends it: the
    // preferences are flushed and background work is waited for.
    QAction *quit = add(file, QStringLiteral("Quit"), QStringLiteral("quitAction"),
                        QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { m_window.close(); });
    quit->setMenuRole(QAction::QuitRole);

    QMenu *view = bar->addMenu(QStringLiteral("View"));
    view->setObjectName(QStringLiteral("viewMenu"));
    // Qt's Ctrl is the Command key on a Mac and Meta the Control key: Control-Command-S there.
    add(view, QStringLiteral("Toggle Sidebar"), QStringLiteral("toggleSidebarMenuAction"),
        QKeySequence(Qt::CTRL | Qt::META | Qt::Key_S),
        [] { MenuNotifications::center().postToggleSidebar(); });

    QMenu *windowMenu = bar->addMenu(QStringLiteral("Window"));
    windowMenu->setObjectName(QStringLiteral("windowMenu"));
    add(windowMenu, QStringLiteral("Close Window"), QStringLiteral("closeWindowAction"),
        QKeySequence(Qt::CTRL | Qt::Key_W), &AppMenus::closeActiveWindow);

    QMenu *help = bar->addMenu(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    add(help, QStringLiteral("Tarnwick Manual"), QStringLiteral("manualAction"), {},
        [this] { openPage(manualPage()); });
    add(help, QStringLiteral("Report an Issue"), QStringLiteral("reportIssueAction"), {},
        [this] { openPage(contactPage()); });
}

QAction *AppMenus::add(QMenu *menu, const QString &title, const QString &objectName,
                       const QKeySequence &shortcut, std::function<void()> handler)
{
    QAction *action = menu->addAction(title);
    action->setObjectName(objectName);
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        // The commands work from the settings window and the About panel too.
        action->setShortcutContext(Qt::ApplicationShortcut);
    }
    // The handler is moved into the lambda. With this as context, the connection goes away with
    // AppMenus.
    connect(action, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
    return action;
}

QAction *AppMenus::action(const QString &objectName) const
{
    // Searches every descendant of the menu bar and returns null when no action carries that name.
    return m_window.menuBar()->findChild<QAction *>(objectName);
}

QUrl AppMenus::manualPage()
{
    // StrictMode makes malformed text yield an invalid URL, which openPage then ignores.
    return QUrl(QStringLiteral("https://example.com/tarnwick/manual"), QUrl::StrictMode);
}

QUrl AppMenus::contactPage()
{
    return QUrl(QStringLiteral("https://example.com/tarnwick/contact"), QUrl::StrictMode);
}

void AppMenus::openPage(const QUrl &page)
{
    // An invalid URL is dropped silently, with no message to the user.
    if (page.isValid())
        m_desktop.openUrl(page);
}

void AppMenus::showAboutPanel()
{
    // WA_DeleteOnClose deletes the panel when it closes, and the QPointer then reads null, so the
    // next call builds a fresh one. While the panel is open, the same one is shown again, raised
    // and activated.
    if (!m_aboutPanel) {
        auto *panel = new QMessageBox(&m_window);
        panel->setObjectName(QStringLiteral("aboutPanel"));
        panel->setAttribute(Qt::WA_DeleteOnClose);
        // Non-modal, so the main window stays usable while the panel is open.
        panel->setWindowModality(Qt::NonModal);
        panel->setWindowTitle(QStringLiteral("About Tarnwick"));
        panel->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
        panel->setText(QStringLiteral("Tarnwick"));
        const QString unknown = QStringLiteral("Unknown");
        // A missing version part reads as Unknown. A short version of 1.2 with no bundle version
        // gives "Version 1.2 (Unknown)".
        panel->setInformativeText(QStringLiteral("Version ") + m_version.shortVersion.value_or(unknown) +
                                  QStringLiteral(" (") + m_version.bundleVersion.value_or(unknown) +
                                  QLatin1Char(')'));
        panel->setStandardButtons(QMessageBox::Ok);
        // The selectors use the message box's own label object names to make the title bold and
        // large and to widen the version line.
        panel->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label { font-weight: bold; font-size: 15pt; }"
                                            "QLabel#qt_msgbox_informativelabel { min-width: 200px; }"));
        m_aboutPanel = panel;
    }
    m_aboutPanel->show();
    m_aboutPanel->raise();
    m_aboutPanel->activateWindow();
}

void AppMenus::closeActiveWindow()
{
    // The active window may be the settings window or the About panel as well as the main window.
    if (QWidget *active = QApplication::activeWindow())
        active->close();
}

} // namespace tw
