#include "LicensePopover.h"

#include "SectionHeaderLocal.h"
#include "platform/BoundedRead.h"
#include "platform/FileLimits.h"
#include "ui/ViewBuilders.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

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
    // Paragraphs come without their hard line breaks and wrap at the view's width.
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont mono = theme::font(theme::TextStyle::Caption2, QFont::Normal, true);
    view->setFont(mono);
    view->setPlainText(reflowedLicenseText(text));
    stack->addWidget(view, 1);
}

QPoint LicensePopover::placement(const QRect &anchorRect, const QRect &area, const QRect &keepClear)
{
    constexpr int gap = 4;
    const int centredX = anchorRect.center().x() - popoverWidth / 2;
    const QPoint candidates[] = {
        {centredX, anchorRect.bottom() + gap},                                                 // below
        {centredX, anchorRect.top() - gap - popoverHeight},                                    // above
        {anchorRect.right() + gap, anchorRect.center().y() - popoverHeight / 2},               // right
        {anchorRect.left() - gap - popoverWidth, anchorRect.center().y() - popoverHeight / 2}, // left
    };
    const auto onScreen = [&area](QPoint at) {
        if (area.isEmpty())
            return at;
        at.setX(qBound(area.left(), at.x(), qMax(area.left(), area.right() + 1 - popoverWidth)));
        at.setY(qBound(area.top(), at.y(), qMax(area.top(), area.bottom() + 1 - popoverHeight)));
        return at;
    };
    for (const QPoint &wanted : candidates) {
        const QPoint at = onScreen(wanted);
        const QRect frame(at, QSize(popoverWidth, popoverHeight));
        // Moved onto the screen, a place may end up over its anchor or over what stays visible.
        if (!frame.intersects(anchorRect) && !frame.intersects(keepClear))
            return at;
    }
    return onScreen(candidates[0]);
}

void LicensePopover::showNear(QWidget *anchor, const QRect &keepClear)
{
    const QRect anchorRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    const QRect area = anchor->screen() ? anchor->screen()->availableGeometry() : QRect();
    move(placement(anchorRect, area, keepClear));
    show();
}

QString reflowedLicenseText(const QString &text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    qsizetype usualWidth = 0;
    for (const QString &line : lines)
        usualWidth = std::max(usualWidth, line.trimmed().size());
    static const QRegularExpression listItem(QStringLiteral("^(?:[-*\u2022]|\\d+[.)]|\\(?[a-z]\\))\\s"));
    const auto startsOwnLine = [](const QString &line) {
        return line.trimmed().isEmpty() || line.front().isSpace() || listItem.match(line).hasMatch();
    };
    QString flowed;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed().isEmpty() ? QString() : lines.at(i);
        flowed += line;
        if (i + 1 == lines.size())
            break;
        // A line filled out to about the usual width was broken only to fit the page.
        const bool filled = !line.isEmpty() && line.trimmed().size() * 5 >= usualWidth * 4;
        flowed += filled && !startsOwnLine(lines.at(i + 1)) ? QLatin1Char(' ') : QLatin1Char('\n');
    }
    return flowed;
}

QString shippedLicenseText(const QString &project)
{
    return QString::fromUtf8(
        readFile(QStringLiteral(":/licenses/") + project + QStringLiteral("-LICENSE.txt"), maxSmallFileBytes)
            .bytes);
}

} // namespace tw
