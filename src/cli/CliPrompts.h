#pragma once

#include "platform/Desktop.h"
#include "platform/UserPrompts.h"

#include <QStringList>
#include <optional>

namespace tw::cli {

// Answers the model's questions from the command line's options instead of asking anyone.
class CliPrompts final : public UserPrompts
{
public:
    bool replaceExisting = false;     // "File already exists": Replace, else Cancel
    std::optional<QString> zipChoice; // the multi-ZIP question: this file name, else Cancel
    std::optional<QString> openPanelAnswer;
    std::optional<QString> savePanelFolder; // a save panel is answered with this folder

    // The file names the multi-ZIP question offered, when it was asked.
    QStringList offeredZips;
    // The name of the file whose replacement was refused, when that happened.
    std::optional<QString> refusedFile;

    QStringList openPanel(const OpenPanelRequest &request) override;
    std::optional<QString> savePanel(const SavePanelRequest &request) override;
    AlertAnswer alert(const AlertRequest &request) override;
};

// No desktop: nothing to copy to, no browser to open.
class CliDesktop final : public Desktop
{
public:
    void setClipboardText(const QString &) override {}
    bool openUrl(const QUrl &) override { return false; }
};

} // namespace tw::cli
