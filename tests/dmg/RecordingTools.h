#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tw::test {

struct ToolCall
{
    QString tool;
    QStringList arguments;
};

// Fake programs that record every call, in order, with arguments kept exact (line breaks
// included), then run a scripted body.
class RecordingTools
{
public:
    explicit RecordingTools(const QString &folder);

    // Writes the fake `name` and returns its path; `body` runs after the call is recorded.
    QString add(const QString &name, const QString &body = {});
    QList<ToolCall> calls() const;
    QStringList toolsCalled() const;
    void clearCalls() const;

private:
    QString m_folder;
    QString m_log;
};

} // namespace tw::test
