#pragma once

#include <QMainWindow>

class QLabel;

namespace tw {

class AppcastGeneratorViewModel;
class UpdaterViewModel;

// The program's one main window. For now it shows the state of the signing tools and the
// model's messages; the full layout comes with the window work.
class MainWindow final : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(AppcastGeneratorViewModel &model, UpdaterViewModel &updater, QWidget *parent = nullptr);

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void redraw();

    AppcastGeneratorViewModel &m_model;
    UpdaterViewModel &m_updater;
    QLabel *m_toolsLabel = nullptr;
    QLabel *m_messageLabel = nullptr;
};

} // namespace tw
