#include "LicensePopover.h"

#include "SectionHeaderLocal.h"
#include "ui/ViewBuilders.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>

namespace tw {

LicensePopover::LicensePopover(const QString &title, const QString &text, QWidget *parent)
    : QFrame(parent, Qt::Popup)
{
    setFrameShape(QFrame::StyledPanel);
    setFixedSize(popoverWidth, popoverHeight);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto *heading = build::text(title, theme::TextStyle::Caption, QFont::DemiBold, theme::Tint::Primary, this,
                                QStringLiteral("licenseTitle"));
    heading->setContentsMargins(12, 8, 12, 8);
    stack->addWidget(heading);
    stack->addWidget(settingsDivider(this));
    auto *view = new QPlainTextEdit(this);
    view->setObjectName(QStringLiteral("licenseText"));
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setFrameShape(QFrame::NoFrame);
    // The texts come with their own line breaks, made for a wider page than this: long lines wrap
    // rather than hide behind a horizontal scroll bar.
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont mono = theme::font(theme::TextStyle::Caption2, QFont::Normal, true);
    view->setFont(mono);
    view->setPlainText(text);
    stack->addWidget(view, 1);
}

void LicensePopover::showBelow(QWidget *anchor)
{
    QPoint at = anchor->mapToGlobal(QPoint(anchor->width() / 2 - popoverWidth / 2, anchor->height() + 4));
    if (const QScreen *screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(qBound(area.left(), at.x(), qMax(area.left(), area.right() - popoverWidth)));
        if (at.y() + popoverHeight > area.bottom())
            at.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - popoverHeight - 4);
    }
    move(at);
    show();
}

QString shippedLicenseText(const QString &project)
{
    QFile file(QStringLiteral(":/licenses/") + project + QStringLiteral("-LICENSE.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace tw
