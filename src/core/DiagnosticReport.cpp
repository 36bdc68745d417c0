/*
 * Maps each report tag to its printed prefix and its icon name through one constant table, and
 * parses report text back into tagged lines by testing those same prefixes. The table serves both
 * directions, so a tag without a row gets an empty text and icon, and lines starting with its
 * prefix parse as untagged.
 */
#include "DiagnosticReport.h"

#include <array>

namespace tw {
namespace {

struct TagInfo
{
    ReportTag tag;
    const char *text;
    const char *icon;
};

// In the order they are tested.
constexpr std::array<TagInfo, 7> tags = {{
    {ReportTag::Ok, "[OK] ", "checkmark.circle.fill"},
    {ReportTag::Fail, "[FAIL] ", "xmark.circle.fill"},
    {ReportTag::Warn, "[WARN] ", "exclamationmark.triangle.fill"},
    {ReportTag::Info, "[INFO] ", "magnifyingglass.circle.fill"},
    {ReportTag::Issues, "[ISSUES] ", "exclamationmark.triangle.fill"},
    {ReportTag::Tip, "[TIP] ", "lightbulb.circle.fill"},
    {ReportTag::Help, "[HELP] ", "wrench.and.screwdriver.fill"},
}};

// Linear search of the seven rows; ReportTag::None has no row and so gets nullptr.
const TagInfo *find(ReportTag tag)
{
    for (const TagInfo &info : tags) {
        if (info.tag == tag)
            return &info;
    }
    return nullptr;
}

} // namespace

QString reportTagText(ReportTag tag)
{
    const TagInfo *info = find(tag);
    return info ? QString::fromLatin1(info->text) : QString();
}

QString reportTagIconName(ReportTag tag)
{
    const TagInfo *info = find(tag);
    return info ? QString::fromLatin1(info->icon) : QString();
}

ReportLine parseReportLine(const QString &line)
{
    // Every prefix is "[" plus a word plus "] ", so none is a prefix of another and at most one
    // can match.
    for (const TagInfo &info : tags) {
        const QLatin1String text(info.text);
        if (line.startsWith(text))
            return {info.tag, line.mid(text.size())};
    }
    // "[OK]" without its blank, or "[ok] " in lower case, is untagged and kept whole.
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
