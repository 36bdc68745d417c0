/*
 * Turns a diagnostic report's text into one row per report line. Each line is parsed by the report
 * format, and shown() maps it to an optional symbol, a tint and its message. That result is built
 * into a row with a symbol label and a word-breaking WrappingLabel. setText rebuilds every row
 * from scratch, unless the same text comes again while rows already exist.
 */
#include "VerificationResultView.h"

#include "SymbolLabel.h"
#include "WrappingLabel.h"
#include "core/DiagnosticReport.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tw {
namespace {

// How the window colours each tag of the report format; the tags themselves, their order and
// their symbols are the report format's own (core/DiagnosticReport).
theme::Tint tintOf(ReportTag tag)
{
    switch (tag) {
    case ReportTag::Ok:
        return theme::Tint::Green;
    case ReportTag::Fail:
    case ReportTag::Issues:
        return theme::Tint::Red;
    case ReportTag::Warn:
        return theme::Tint::Orange;
    case ReportTag::Info:
        return theme::Tint::Blue;
    case ReportTag::Tip:
        return theme::Tint::Yellow;
    case ReportTag::Help:
        return theme::Tint::Secondary;
    case ReportTag::None:
        break;
    }
    // Reached for ReportTag::None and for any tag value the switch does not name, so every tag
    // still gets a tint.
    return theme::Tint::Primary;
}

VerificationResultView::Line shown(const ReportLine &line)
{
    // Untagged lines get no symbol and the primary tint, so setText adds no icon to their row.
    if (line.tag == ReportTag::None)
        return {std::nullopt, theme::Tint::Primary, line.message};
    return {reportTagIconName(line.tag), tintOf(line.tag), line.message};
}

} // namespace

VerificationResultView::VerificationResultView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("verificationResultView"));
    m_rows = new QVBoxLayout(this);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(2);
}

VerificationResultView::Line VerificationResultView::parseLine(const QString &line)
{
    return shown(parseReportLine(line));
}

void VerificationResultView::setText(const QString &text)
{
    // The row check makes a repeat of the stored text rebuild anyway while no rows exist, e.g.
    // when the first text is empty like the initial m_text.
    if (text == m_text && m_rows->count() > 0)
        return;
    m_text = text;
    // takeAt(0) returns null once the layout is empty, which ends the loop. Deleting each row
    // widget also deletes its symbol and message children.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QFont font = theme::font(theme::TextStyle::Caption2, QFont::Normal, true);
    const QList<ReportLine> lines = parseReport(text);
    for (int i = 0; i < lines.size(); ++i) {
        const Line line = shown(lines.at(i));
        auto *row = new QWidget(this);
        row->setObjectName(QStringLiteral("reportRow"));
        // The row's index, symbol name (empty when it has none) and tint number are stored as
        // dynamic properties, so they can be read from the row without walking its children.
        row->setProperty("row", i);
        row->setProperty("symbol", line.symbol.value_or(QString()));
        row->setProperty("tint", static_cast<int>(line.tint));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        if (line.symbol) {
            auto *icon = new SymbolLabel(*line.symbol, line.tint, 10, row);
            layout->addWidget(icon, 0, Qt::AlignTop);
        }
        auto *message = new WrappingLabel(row);
        message->setObjectName(QStringLiteral("reportMessage"));
        message->setBreaksAtWords(true);
        message->setText(line.message);
        theme::style(message, font, line.tint);
        layout->addWidget(message, 1, Qt::AlignTop);
        m_rows->addWidget(row);
    }
}

} // namespace tw
