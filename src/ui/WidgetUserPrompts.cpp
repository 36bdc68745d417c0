#include "WidgetUserPrompts.h"

#include "OpenPanelDialog.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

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
    return QStyle::SP_MessageBoxInformation;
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
    dialog.setOption(QFileDialog::ReadOnly, !request.canCreateDirectories);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

AlertAnswer WidgetUserPrompts::alert(const AlertRequest &request)
{
    QDialog dialog(m_parent);
    dialog.setObjectName(QStringLiteral("alert"));
    dialog.setWindowTitle(request.messageText);
    dialog.setModal(true);

    auto *layout = new QVBoxLayout(&dialog);
    auto *header = new QHBoxLayout;
    auto *icon = new QLabel(&dialog);
    icon->setPixmap(dialog.style()->standardIcon(pixmapFor(request.style)).pixmap(48, 48));
    auto *texts = new QVBoxLayout;
    auto *message = new QLabel(
        QStringLiteral("<b>") + request.messageText.toHtmlEscaped() + QStringLiteral("</b>"), &dialog);
    auto *informative = new QLabel(request.informativeText, &dialog);
    informative->setTextFormat(Qt::PlainText);
    informative->setWordWrap(true);
    texts->addWidget(message);
    texts->addWidget(informative);
    header->addWidget(icon, 0, Qt::AlignTop);
    header->addLayout(texts, 1);
    layout->addLayout(header);

    QComboBox *popUp = nullptr;
    if (!request.popUpItems.isEmpty()) {
        popUp = new QComboBox(&dialog);
        popUp->setObjectName(QStringLiteral("alertPopUp"));
        popUp->addItems(request.popUpItems);
        if (request.accessorySize.isValid())
            popUp->setMinimumWidth(request.accessorySize.width());
        layout->addWidget(popUp);
    }

    auto *buttons = new QDialogButtonBox(&dialog);
    int chosen = -1;
    for (int i = 0; i < request.buttons.size(); ++i) {
        QPushButton *button = buttons->addButton(request.buttons.at(i), QDialogButtonBox::ActionRole);
        if (i == 0)
            button->setDefault(true);
        QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &chosen, i] {
            chosen = i;
            dialog.accept();
        });
    }
    layout->addWidget(buttons);

    dialog.exec();
    return AlertAnswer{chosen, popUp ? popUp->currentIndex() : -1};
}

} // namespace tw
