#include "SectionHeaderLocal.h"

#include "ui/PanelFrame.h"
#include "ui/ViewBuilders.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tw {

using theme::TextStyle;
using theme::Tint;

SectionHeaderLocal::SectionHeaderLocal(const QString &icon, const QString &title, QWidget *parent)
    : QWidget(parent), m_title(title)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const QFont font = theme::font(TextStyle::Title2, QFont::DemiBold);
    row->addWidget(build::symbol(icon, Tint::Blue, font.pointSizeF(), this));
    row->addWidget(build::text(title, TextStyle::Title2, QFont::DemiBold, Tint::Primary, this), 1);
}

PanelFrame *settingsSection(const QString &icon, const QString &title, QVBoxLayout *&content, QWidget *parent)
{
    auto *box = new PanelFrame(parent);
    box->setFill(
        [](const QPalette &p) { return theme::withAlpha(theme::color(Tint::ControlBackground, p), 0.5); });
    box->setRadius(10);
    content = new QVBoxLayout(box);
    content->setContentsMargins(16, 16, 16, 16);
    content->setSpacing(12);
    content->addWidget(new SectionHeaderLocal(icon, title, box));
    return box;
}

QScrollArea *settingsTabPage(const QString &objectName, QVBoxLayout *&column)
{
    auto *content = new QWidget;
    content->setObjectName(objectName);
    column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);
    return build::pageScroll(content);
}

QWidget *settingsDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    theme::style(line, line->font(), Tint::Separator);
    return line;
}

} // namespace tw
