#pragma once

#include "SymbolLabel.h"
#include "Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>

namespace tw::build {

// A label in one of the named text styles and colours.
inline QLabel *text(const QString &content, theme::TextStyle style, QFont::Weight weight, theme::Tint tint,
                    QWidget *parent = nullptr, const QString &objectName = {})
{
    auto *label = new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    theme::style(label, theme::font(style, weight), tint);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

inline SymbolLabel *symbol(const QString &name, theme::Tint tint, qreal points, QWidget *parent = nullptr)
{
    return new SymbolLabel(name, tint, points, parent);
}

// A section heading: a blue symbol beside a title.
inline QHBoxLayout *heading(const QString &symbolName, const QString &title, qreal symbolPoints,
                            theme::TextStyle style, QFont::Weight weight, QWidget *parent)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(symbol(symbolName, theme::Tint::Blue, symbolPoints, parent));
    auto *label = text(title, style, weight, theme::Tint::Primary, parent);
    label->setWordWrap(true);
    row->addWidget(label, 1);
    return row;
}

// A form field's label: a blue symbol and a title in callout size, kept to the left.
inline QHBoxLayout *fieldLabel(const QString &symbolName, const QString &title, qreal symbolPoints,
                               QWidget *parent)
{
    auto *row = heading(symbolName, title, symbolPoints, theme::TextStyle::Callout, QFont::Medium, parent);
    row->addStretch();
    return row;
}

// A page that scrolls up and down when it is taller than its place, never sideways. Linux has
// no overlay scroll bars: the bar shows whenever the page is longer than the view.
inline QScrollArea *pageScroll(QWidget *content, QWidget *parent = nullptr)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(content);
    return scroll;
}

} // namespace tw::build
