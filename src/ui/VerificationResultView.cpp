#include "VerificationResultView.h"

#include "SymbolLabel.h"
#include "WrappingLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tw {
namespace {

struct Tag
{
    QLatin1StringView prefix;
    const char *symbol;
    theme::Tint tint;
};

// Tested in this order at the very start of a line; case matters and the blank is part of the tag.
constexpr Tag tags[] = {
    {QLatin1StringView("[OK] "), "checkmark.circle.fill", theme::Tint::Green},
    {QLatin1StringView("[FAIL] "), "xmark.circle.fill", theme::Tint::Red},
    {QLatin1StringView("[WARN] "), "exclamationmark.triangle.fill", theme::Tint::Orange},
    {QLatin1StringView("[INFO] "), "magnifyingglass.circle.fill", theme::Tint::Blue},
    {QLatin1StringView("[ISSUES] "), "exclamationmark.triangle.fill", theme::Tint::Red},
    {QLatin1StringView("[TIP] "), "lightbulb.circle.fill", theme::Tint::Yellow},
    {QLatin1StringView("[HELP] "), "wrench.and.screwdriver.fill", theme::Tint::Secondary},
};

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
    for (const Tag &tag : tags) {
        if (line.startsWith(tag.prefix))
            return Line{QString::fromLatin1(tag.symbol), tag.tint, line.mid(tag.prefix.size())};
    }
    return Line{std::nullopt, theme::Tint::Primary, line};
}

void VerificationResultView::setText(const QString &text)
{
    if (text == m_text && m_rows->count() > 0)
        return;
    m_text = text;
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QFont font = theme::font(theme::TextStyle::Caption2, QFont::Normal, true);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const Line line = parseLine(lines.at(i));
        auto *row = new QWidget(this);
        row->setObjectName(QStringLiteral("reportRow"));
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
