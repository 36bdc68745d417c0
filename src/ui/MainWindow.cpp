#include "MainWindow.h"

#include "model/AppcastGeneratorViewModel.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace tw {

MainWindow::MainWindow(AppcastGeneratorViewModel &model, UpdaterViewModel &updater, QWidget *parent)
    : QMainWindow(parent), m_model(model), m_updater(updater)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Tarnwick"));
    resize(900, 640);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    auto *heading = new QLabel(QStringLiteral("<h2>Tarnwick</h2>"), central);
    heading->setObjectName(QStringLiteral("headingLabel"));
    m_toolsLabel = new QLabel(central);
    m_toolsLabel->setObjectName(QStringLiteral("toolsStatusLabel"));
    m_toolsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_messageLabel = new QLabel(central);
    m_messageLabel->setObjectName(QStringLiteral("messageLabel"));
    m_messageLabel->setWordWrap(true);
    layout->addWidget(heading);
    layout->addWidget(m_toolsLabel);
    layout->addWidget(m_messageLabel);
    layout->addStretch();
    setCentralWidget(central);

    connect(&m_model, &AppcastGeneratorViewModel::changed, this, &MainWindow::redraw);
    redraw();
}

void MainWindow::redraw()
{
    QStringList status;
    status << (m_model.sparkleToolsFound() ? QStringLiteral("Sparkle tools: ") + m_model.sparkleToolsPath()
                                           : QStringLiteral("Sparkle tools not found"));
    if (!m_model.keyVerificationStatus().isEmpty())
        status << QStringLiteral("Keys: ") + m_model.keyVerificationStatus();
    if (m_model.selectedFile())
        status << QStringLiteral("Update file: ") + *m_model.selectedFile();
    m_toolsLabel->setText(status.join(QLatin1Char('\n')));
    m_messageLabel->setText(m_model.errorMessage().value_or(m_model.successMessage().value_or(QString())));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}

} // namespace tw
