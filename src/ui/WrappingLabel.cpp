/*
 * Draws text broken into lines that fit a width, either between any two characters or at blanks,
 * and reports to layouts the height each width needs. linesForWidth caches its last result, keyed
 * on width, text, font, line limit and break mode. computeLines breaks each newline-separated
 * paragraph. Under a line limit, it re-elides the whole text in the middle with a shrinking budget
 * until the lines fit. heightForWidth, sizeHint and paintEvent all use these lines, so the height
 * asked for matches what is drawn.
 */
#include "WrappingLabel.h"

#include <QPainter>

namespace tw {
namespace {

QStringList breakAnywhere(const QString &text, const QFontMetrics &metrics, int width)
{
    QStringList lines;
    QString line;
    int lineWidth = 0;
    for (const QChar c : text) {
        const int advance = metrics.horizontalAdvance(c);
        // A character wider than the whole width still goes alone on an empty line, so each line
        // holds at least one character. With width 20 and advances of 8, "abcd" gives "ab" and
        // "cd".
        if (!line.isEmpty() && lineWidth + advance > width) {
            lines << line;
            line.clear();
            lineWidth = 0;
        }
        line += c;
        lineWidth += advance;
    }
    // Empty text still yields one empty line, so the label stays one line high.
    if (!line.isEmpty() || lines.isEmpty())
        lines << line;
    return lines;
}

// Breaks after blanks where it can, and inside a word only when the word alone is too wide.
QStringList breakAtWords(const QString &text, const QFontMetrics &metrics, int width)
{
    QStringList lines;
    QString line;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char(' '), start);
        // Each word keeps its trailing blank, and the last word runs to the end of the text.
        end = end < 0 ? text.size() : end + 1;
        const QString word = text.mid(start, end - start);
        start = end;
        // Fit is measured without the trailing blank, so a blank at the end of a line never forces
        // a break.
        if (metrics.horizontalAdvance(line + word.trimmed()) <= width) {
            line += word;
            continue;
        }
        if (!line.isEmpty())
            lines << line;
        line.clear();
        if (metrics.horizontalAdvance(word.trimmed()) <= width) {
            line = word;
            continue;
        }
        // A word too wide on its own is broken anywhere. Its last piece starts the new line, so
        // the next words can join it.
        QStringList pieces = breakAnywhere(word, metrics, width);
        line = pieces.takeLast();
        lines << pieces;
    }
    if (!line.isEmpty() || lines.isEmpty())
        lines << line;
    return lines;
}

QStringList breakIntoLines(const QString &text, const QFontMetrics &metrics, int width, bool words)
{
    QStringList lines;
    for (const QString &paragraph : text.split(QLatin1Char('\n')))
        lines << (words ? breakAtWords(paragraph, metrics, width) : breakAnywhere(paragraph, metrics, width));
    return lines;
}

} // namespace

WrappingLabel::WrappingLabel(QWidget *parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappingLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setToolTip(text);
    updateGeometry();
    update();
}

void WrappingLabel::setBreaksAtWords(bool words)
{
    m_wordWrap = words;
    updateGeometry();
    update();
}

void WrappingLabel::setMaximumLines(int lines)
{
    m_maximumLines = lines;
    updateGeometry();
    update();
}

QStringList WrappingLabel::linesForWidth(int width) const
{
    if (m_cache.width == width && m_cache.text == m_text && m_cache.font == font() &&
        m_cache.maximumLines == m_maximumLines && m_cache.words == m_wordWrap)
        return m_cache.lines;
    m_cache = {width, m_text, font(), m_maximumLines, m_wordWrap, computeLines(width)};
    return m_cache.lines;
}

QStringList WrappingLabel::computeLines(int width) const
{
    const QFontMetrics metrics(font());
    // The width is held to at least four average characters, matching minimumSizeHint, so a zero
    // or tiny width still gives lines of bounded count.
    width = qMax(width, metrics.averageCharWidth() * 4);
    QStringList lines = breakIntoLines(m_text, metrics, width, m_wordWrap);
    if (m_maximumLines <= 0 || lines.size() <= m_maximumLines)
        return lines;
    // Cut the middle until the rest fits in the allowed lines.
    int budget = width * m_maximumLines;
    while (budget > 0) {
        const QString elided = metrics.elidedText(m_text, Qt::ElideMiddle, budget);
        lines = breakIntoLines(elided, metrics, width, m_wordWrap);
        if (lines.size() <= m_maximumLines)
            return lines;
        budget -= metrics.averageCharWidth();
    }
    // If the budget runs out, the lines from the last try are cut to the limit.
    return lines.mid(0, m_maximumLines);
}

QStringList WrappingLabel::displayedLines() const
{
    return linesForWidth(width());
}

int WrappingLabel::heightForWidth(int width) const
{
    // Each line takes one lineSpacing, so three lines at a spacing of 16 ask for 48 pixels.
    return static_cast<int>(linesForWidth(width).size()) * QFontMetrics(font()).lineSpacing();
}

QSize WrappingLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The preferred width is the text's own width capped at 160 pixels, and the height is what 160
    // pixels would need.
    return {qMin(metrics.horizontalAdvance(m_text), 160), heightForWidth(160)};
}

QSize WrappingLabel::minimumSizeHint() const
{
    return {QFontMetrics(font()).averageCharWidth() * 4, QFontMetrics(font()).lineSpacing()};
}

void WrappingLabel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new width can change the line count, so the layout is told to ask heightForWidth again.
    updateGeometry();
}

void WrappingLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics metrics(font());
    // Baselines start at the ascent and step by lineSpacing, so the first line's top sits at y 0.
    int y = metrics.ascent();
    for (const QString &line : displayedLines()) {
        painter.drawText(0, y, line);
        y += metrics.lineSpacing();
    }
}

} // namespace tw
