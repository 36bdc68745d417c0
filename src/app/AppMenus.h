#pragma once

#include "ui/settings/SettingsView.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>

class QAction;
class QMainWindow;

namespace tw {

class Desktop;
class UpdaterViewModel;

// The menu bar of the main window: About and Check for Updates..., Settings…, Select ZIP file...,
// Toggle Sidebar, Close Window and the two Help pages. Their shortcuts work from every window of
// the program. Every action carries an object name, so tests and people can find it.
class AppMenus final : public QObject
{
    Q_OBJECT

public:
    AppMenus(QMainWindow &window, UpdaterViewModel &updater, Desktop &desktop, ApplicationVersion version,
             std::function<void()> openSettings, QObject *parent = nullptr);

    static QUrl manualPage();
    static QUrl contactPage();

    QAction *action(const QString &objectName) const;
    // The About panel while it is open.
    QMessageBox *aboutPanel() const { return m_aboutPanel; }

    void showAboutPanel();
    // Closes the active window as its close button would; nothing when no window is active.
    static void closeActiveWindow();

private:
    QAction *add(class QMenu *menu, const QString &title, const QString &objectName,
                 const QKeySequence &shortcut, std::function<void()> handler);
    void openPage(const QUrl &page);

    QMainWindow &m_window;
    UpdaterViewModel &m_updater;
    Desktop &m_desktop;
    ApplicationVersion m_version;
    std::function<void()> m_openSettings;
    QPointer<QMessageBox> m_aboutPanel;
};

} // namespace tw
