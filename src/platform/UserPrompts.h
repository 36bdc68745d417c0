#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace tw {

// One file type a panel offers, e.g. {"ZIP archive", {"zip"}}; a folder type has no suffixes.
struct FileType
{
    QString description;
    QStringList suffixes;
    bool isFolder = false;
};

struct OpenPanelRequest
{
    QString title;
    QString message;
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = false;
    bool canCreateDirectories = true;
    QList<FileType> allowedTypes; // empty: any file
    QString directory;            // starting folder; empty: the panel's choice
    QString prompt;               // the confirming button's title; empty: the panel's own
};

struct SavePanelRequest
{
    QString title;
    QString message;
    QString nameFieldValue;
    QString directory;
    bool canCreateDirectories = true;
};

enum class AlertStyle
{
    Informational,
    Warning,
    Critical
};

struct AlertRequest
{
    QString messageText;     // the bold first line
    QString informativeText; // the explanation below it
    AlertStyle style = AlertStyle::Warning;
    QStringList buttons;    // first is the default
    QStringList popUpItems; // non-empty: a pop-up button as accessory, first item selected
    QSize accessorySize;    // of the pop-up, in points
};

struct AlertAnswer
{
    int button = -1;     // index into AlertRequest::buttons; -1 when closed any other way
    int popUpIndex = -1; // the selected pop-up item, -1 without a pop-up
};

// Every modal question the program asks. Called on the GUI thread only; a worker that needs an
// answer goes through a queued call (see FileOverwriteManager).
class UserPrompts
{
public:
    virtual ~UserPrompts() = default;

    // The chosen paths; empty when the user cancelled.
    virtual QStringList openPanel(const OpenPanelRequest &request) = 0;
    // The chosen path; nothing when the user cancelled.
    virtual std::optional<QString> savePanel(const SavePanelRequest &request) = 0;
    virtual AlertAnswer alert(const AlertRequest &request) = 0;

    // Asks without waiting for the answer, for questions that come up inside a continuation,
    // where a modal loop of our own must not run: returns at once, and `answered` (which may be
    // empty) runs on a later turn of the GUI thread's event loop, and only while `context`
    // exists. This default asks through alert() on that later turn; real dialogs override it
    // with a dialog that does not block.
    using Answered = std::function<void(const AlertAnswer &answer)>;
    virtual void ask(QObject *context, const AlertRequest &request, Answered answered)
    {
        QMetaObject::invokeMethod(
            context,
            [this, request, answered = std::move(answered)] {
                const AlertAnswer answer = alert(request);
                if (answered)
                    answered(answer);
            },
            Qt::QueuedConnection);
    }

    // ask() as a future: it finishes with the answer, or as cancelled when `context` goes first.
    QFuture<AlertAnswer> answerLater(QObject *context, const AlertRequest &request)
    {
        auto promise = std::make_shared<QPromise<AlertAnswer>>();
        promise->start();
        QFuture<AlertAnswer> answer = promise->future();
        ask(context, request, [promise](const AlertAnswer &given) {
            promise->addResult(given);
            promise->finish();
        });
        return answer;
    }
};

} // namespace tw
