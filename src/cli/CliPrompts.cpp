/*
 * Answers the model's questions without a user: open and save panels return the preset answer or
 * nothing, and an alert picks a button by its title. The offered ZIP names and any refused file
 * name are recorded for the caller to read once the model's step has finished.
 */
#include "CliPrompts.h"

#include <QDir>
#include <QRegularExpression>

namespace tw::cli {

QStringList CliPrompts::openPanel(const OpenPanelRequest &)
{
    if (!openPanelAnswer)
        return {};
    return {*openPanelAnswer};
}

std::optional<QString> CliPrompts::savePanel(const SavePanelRequest &request)
{
    if (!savePanelFolder)
        return std::nullopt;
    return QDir(*savePanelFolder).absoluteFilePath(request.nameFieldValue);
}

AlertAnswer CliPrompts::alert(const AlertRequest &request)
{
    // Pop-up items mark the multi-ZIP question; when --zip is absent or not among the items,
    // Cancel is chosen, and the offered names are kept either way for the caller's message.
    if (!request.popUpItems.isEmpty()) {
        offeredZips = request.popUpItems;
        const qsizetype index = zipChoice ? request.popUpItems.indexOf(*zipChoice) : -1;
        if (index < 0)
            return {int(request.buttons.indexOf(QStringLiteral("Cancel"))), 0};
        return {int(request.buttons.indexOf(QStringLiteral("Select"))), int(index)};
    }
    // Any other alert is taken as the replace question; only a Cancel answer records the refused
    // file name, which is taken from the alert's informative text.
    const QString choice = replaceExisting ? QStringLiteral("Replace") : QStringLiteral("Cancel");
    if (!replaceExisting) {
        static const QRegularExpression named(
            QStringLiteral("^A file named (.*) already exists in this location"));
        if (const auto match = named.match(request.informativeText); match.hasMatch())
            refusedFile = match.captured(1);
    }
    return {int(request.buttons.indexOf(choice)), -1};
}

} // namespace tw::cli
