/*
 * Plays back a queue of scripted answers to the program's open, save and alert questions, and logs
 * every question asked. Each call first appends an Asked record. It then takes the head answer
 * only when that answer has the variant type the call expects; otherwise it returns the cancelled
 * value. ask() defers to alert() on a later event-loop turn and then marks that record as
 * non-blocking.
 */
#include "ScriptedUserPrompts.h"

namespace tw::test {

QStringList ScriptedUserPrompts::openPanel(const OpenPanelRequest &request)
{
    Asked asked{Asked::Kind::OpenPanel, request.title, request.message, {}, {}, request, {}, {}};
    m_asked.append(asked);
    // A head answer of another kind is left queued. A script that is out of step therefore answers
    // this question as cancelled, and unusedAnswers() stays above zero.
    if (!m_answers.isEmpty() && std::holds_alternative<QStringList>(m_answers.head()))
        return std::get<QStringList>(m_answers.dequeue());
    return {};
}

std::optional<QString> ScriptedUserPrompts::savePanel(const SavePanelRequest &request)
{
    Asked asked{Asked::Kind::SavePanel, request.title, request.message, {}, {}, {}, request, {}};
    m_asked.append(asked);
    if (!m_answers.isEmpty() && std::holds_alternative<std::optional<QString>>(m_answers.head()))
        return std::get<std::optional<QString>>(m_answers.dequeue());
    return std::nullopt;
}

AlertAnswer ScriptedUserPrompts::alert(const AlertRequest &request)
{
    Asked asked{Asked::Kind::Alert,
                request.messageText,
                request.informativeText,
                request.buttons,
                request.popUpItems,
                {},
                {},
                request};
    m_asked.append(asked);
    if (m_answers.isEmpty())
        return {};
    if (std::holds_alternative<AlertAnswer>(m_answers.head()))
        return std::get<AlertAnswer>(m_answers.dequeue());
    if (std::holds_alternative<QString>(m_answers.head())) {
        const QString text = std::get<QString>(m_answers.dequeue());
        // An answer given as button text becomes that button's index, so "Save" among {"Cancel",
        // "Save"} gives 1, and text matching no button gives -1. A pop-up, if present, reads as
        // its first item.
        return AlertAnswer{static_cast<int>(request.buttons.indexOf(text)),
                           request.popUpItems.isEmpty() ? -1 : 0};
    }
    return {};
}

void ScriptedUserPrompts::ask(QObject *context, const AlertRequest &request, Answered answered)
{
    QMetaObject::invokeMethod(
        context,
        [this, request, answered = std::move(answered)] {
            const AlertAnswer answer = alert(request);
            // alert() has just appended this question's record, so last() is it. The lambda holds
            // this, so the prompts object must outlive the queued call.
            m_asked.last().blocking = false;
            if (answered)
                answered(answer);
        },
        Qt::QueuedConnection);
}

} // namespace tw::test
