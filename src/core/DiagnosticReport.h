#pragma once

#include <QList>
#include <QString>

namespace tw {

// The tag a report line starts with.
enum class ReportTag
{
    None,
    Ok,
    Fail,
    Warn,
    Info,
    Issues,
    Tip,
    Help
};

struct ReportLine
{
    ReportTag tag = ReportTag::None;
    QString message; // the line without its tag and the tag's blank; the whole line when untagged

    friend bool operator==(const ReportLine &, const ReportLine &) = default;
};

// One line: the tags are tried in a fixed order, case-sensitive, each with its trailing blank.
ReportLine parseReportLine(const QString &line);
// The report's rows, split at every line feed (a trailing line feed gives a final empty row).
QList<ReportLine> parseReport(const QString &text);

// The tag's text including its blank ("[OK] "); empty for None.
QString reportTagText(ReportTag tag);
// The icon shown for the tag (a system image name); empty for None.
QString reportTagIconName(ReportTag tag);

} // namespace tw
