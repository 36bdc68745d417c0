#include "DiagnosticReport.h"

#include <array>
#include <utility>

namespace tw {
namespace {

// In the order they are tested.
constexpr std::array tagsInOrder = {ReportTag::Ok,     ReportTag::Fail, ReportTag::Warn, ReportTag::Info,
                                    ReportTag::Issues, ReportTag::Tip,  ReportTag::Help};

} // namespace

QString reportTagText(ReportTag tag)
{
    switch (tag) {
    case ReportTag::Ok:
        return QStringLiteral("[OK] ");
    case ReportTag::Fail:
        return QStringLiteral("[FAIL] ");
    case ReportTag::Warn:
        return QStringLiteral("[WARN] ");
    case ReportTag::Info:
        return QStringLiteral("[INFO] ");
    case ReportTag::Issues:
        return QStringLiteral("[ISSUES] ");
    case ReportTag::Tip:
        return QStringLiteral("[TIP] ");
    case ReportTag::Help:
        return QStringLiteral("[HELP] ");
    case ReportTag::None:
        break;
    }
    return {};
}

QString reportTagIconName(ReportTag tag)
{
    switch (tag) {
    case ReportTag::Ok:
        return QStringLiteral("checkmark.circle.fill");
    case ReportTag::Fail:
        return QStringLiteral("xmark.circle.fill");
    case ReportTag::Warn:
    case ReportTag::Issues:
        return QStringLiteral("exclamationmark.triangle.fill");
    case ReportTag::Info:
        return QStringLiteral("magnifyingglass.circle.fill");
    case ReportTag::Tip:
        return QStringLiteral("lightbulb.circle.fill");
    case ReportTag::Help:
        return QStringLiteral("wrench.and.screwdriver.fill");
    case ReportTag::None:
        break;
    }
    return {};
}

ReportLine parseReportLine(const QString &line)
{
    for (const ReportTag tag : tagsInOrder) {
        const QString text = reportTagText(tag);
        if (line.startsWith(text))
            return {tag, line.mid(text.size())};
    }
    return {ReportTag::None, line};
}

QList<ReportLine> parseReport(const QString &text)
{
    QList<ReportLine> lines;
    for (const QString &line : text.split(QLatin1Char('\n')))
        lines.append(parseReportLine(line));
    return lines;
}

} // namespace tw
