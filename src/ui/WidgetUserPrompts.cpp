/*
 * Shows the user prompts as Qt dialogs parented to m_parent. Open panels use OpenPanelDialog, save
 * panels use QFileDialog, and alerts are built by makeAlert. An alert's result code encodes the
 * chosen button, and answerOf turns it and the optional pop-up's index into an AlertAnswer.
 * alert() runs the dialog blocking with exec() and deletes it on return. ask() opens it without
 * blocking and hands the answer to the callback from the finished signal.
 */
#include "WidgetUserPrompts.h"

#include "OpenPanelDialog.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <memory>

namespace tw {
namespace {

QStyle::StandardPixmap pixmapFor(AlertStyle style)
{
    switch (style) {
    case AlertStyle::Informational:
        return QStyle::SP_MessageBoxInformation;
    case AlertStyle::Warning:
        return QStyle::SP_MessageBoxWarning;
    case AlertStyle::Critical:
        return QStyle::SP_MessageBoxCritical;
    }
    // Reached only for a style value the switch does not name.
    return QStyle::SP_MessageBoxInformation;
}

// An alert dialog; its result is 1 + the index of the button chosen, 0 when closed otherwise.
QDialog *makeAlert(QWidget *parent, const AlertRequest &request)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("alert"));
    dialog->setWindowTitle(request.messageText);
    dialog->setModal(true);

    auto *layout = new QVBoxLayout(dialog);
    auto *header = new QHBoxLayout;
    auto *icon = new QLabel(dialog);
    icon->setPixmap(dialog->style()->standardIcon(pixmapFor(request.style)).pixmap(48, 48));
    auto *texts = new QVBoxLayout;
    auto *message = new QLabel(
        QStringLiteral("<b>") + request.messageText.toHtmlEscaped() + QStringLiteral("</b>"), dialog);
    auto *informative = new QLabel(request.informativeText, dialog);
    informative->setTextFormat(Qt::PlainText);
    informative->setWordWrap(true);
    texts->addWidget(message);
    texts->addWidget(informative);
    header->addWidget(icon, 0, Qt::AlignTop);
    header->addLayout(texts, 1);
    layout->addLayout(header);

    if (!request.popUpItems.isEmpty()) {
        auto *popUp = new QComboBox(dialog);
        popUp->setObjectName(QStringLiteral("alertPopUp"));
        popUp->addItems(request.popUpItems);
        if (request.accessorySize.isValid())
            popUp->setMinimumWidth(request.accessorySize.width());
        layout->addWidget(popUp);
    }

    auto *buttons = new QDialogButtonBox(dialog);
    for (int i = 0; i < request.buttons.size(); ++i) {
        QPushButton *button = buttons->addButton(request.buttons.at(i), QDialogButtonBox::ActionRole);
        if (i == 0)
            button->setDefault(true);
        // Button 0 ends the dialog with 1, button 1 with 2, and so on. Result 0 stays free for a
        // dialog closed without a button, which reports QDialog::Rejected.
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, i] { dialog->done(i + 1); });
    }
    layout->addWidget(buttons);
    return dialog;
}

AlertAnswer answerOf(const QDialog &dialog, int result)
{
    const auto *popUp = dialog.findChild<QComboBox *>(QStringLiteral("alertPopUp"));
    // Result 0 becomes button -1, and the pop-up index is -1 when the alert has no pop-up.
    return AlertAnswer{result - 1, popUp ? popUp->currentIndex() : -1};
}

} // namespace

QStringList WidgetUserPrompts::openPanel(const OpenPanelRequest &request)
{
    OpenPanelDialog dialog(request, m_parent);
    dialog.exec();
    return dialog.chosenFiles();
}

std::optional<QString> WidgetUserPrompts::savePanel(const SavePanelRequest &request)
{
    QFileDialog dialog(m_parent, request.title, request.directory);
    dialog.setObjectName(QStringLiteral("savePanel"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(request.nameFieldValue);
    // When directories may not be created, the dialog is set read-only.
    dialog.setOption(QFileDialog::ReadOnly, !request.canCreateDirectories);
    // A cancelled dialog, or an accepted one with no selected file, gives no path.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

AlertAnswer WidgetUserPrompts::alert(const AlertRequest &request)
{
    // unique_ptr deletes the dialog once the answer has been read from it, instead of leaving it
    // alive as a child of m_parent.
    const std::unique_ptr<QDialog> dialog(makeAlert(m_parent, request));
    const int result = dialog->exec();
    return answerOf(*dialog, result);
}

void WidgetUserPrompts::ask(QObject *context, const AlertRequest &request, Answered answered)
{
    QDialog *dialog = makeAlert(m_parent, request);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(
        dialog, &QDialog::finished, dialog,
        [dialog, receiver = QPointer<QObject>(context), answered = std::move(answered)](int result) {
            // The answer is dropped if the context object has been destroyed meanwhile or no
            // callback was given.
            if (receiver && answered)
                answered(answerOf(*dialog, result));
        });
    // open() returns at once. With WA_DeleteOnClose set, the dialog deletes itself after done()
    // ends it.
    dialog->open();
}

} // namespace tw
