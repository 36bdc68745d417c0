#pragma once

#include "platform/UserPrompts.h"

#include <QList>
#include <QQueue>
#include <variant>

namespace tw::test {

// Answers every question from a script, in order, and records what was asked. A question with
// no scripted answer left is recorded and answered as if the user cancelled.
class ScriptedUserPrompts final : public UserPrompts
{
public:
    struct Asked
    {
        enum class Kind
        {
            OpenPanel,
            SavePanel,
            Alert
        } kind;
        QString title;   // panel title, or the alert's message text
        QString message; // panel message, or the alert's informative text
        QStringList buttons;
        QStringList popUpItems;
        OpenPanelRequest openRequest;
        SavePanelRequest saveRequest;
        AlertRequest alertRequest;
        bool blocking = true; // asked through alert() (a modal loop), not through ask()
    };

    void answerOpenPanel(QStringList paths) { m_answers.enqueue(std::move(paths)); }
    void answerSavePanel(std::optional<QString> path) { m_answers.enqueue(std::move(path)); }
    void answerAlert(int button, int popUpIndex = -1) { m_answers.enqueue(AlertAnswer{button, popUpIndex}); }
    // Answers an alert by the text of its button.
    void answerAlert(const QString &buttonText) { m_answers.enqueue(buttonText); }

    const QList<Asked> &asked() const { return m_asked; }
    int unusedAnswers() const { return static_cast<int>(m_answers.size()); }

    QStringList openPanel(const OpenPanelRequest &request) override;
    std::optional<QString> savePanel(const SavePanelRequest &request) override;
    AlertAnswer alert(const AlertRequest &request) override;
    // Answers from the script on a later turn of the event loop, as a dialog opened with open()
    // would, and records the question as not blocking.
    void ask(QObject *context, const AlertRequest &request, Answered answered) override;

private:
    using Answer = std::variant<QStringList, std::optional<QString>, AlertAnswer, QString>;
    QQueue<Answer> m_answers;
    QList<Asked> m_asked;
};

} // namespace tw::test
