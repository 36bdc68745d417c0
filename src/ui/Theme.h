#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPalette;
class QWidget;

namespace tw::theme {

// The named text styles the windows use, mapped onto the application font.
enum class TextStyle
{
    LargeTitle,
    Title2,
    Headline,
    Subheadline,
    Body,
    Callout,
    Caption,
    Caption2
};

QFont font(TextStyle style, QFont::Weight weight = QFont::Normal, bool monospaced = false);
// A font of a fixed point size, for icons drawn beside text.
QFont systemFont(qreal pointSize, QFont::Weight weight = QFont::Normal);

// The named colours. Accent colours follow light and dark palettes; the rest are palette roles.
enum class Tint
{
    Blue,
    Green,
    Red,
    Orange,
    Yellow,
    Pink,
    Gray,
    Primary,
    Secondary,
    ControlBackground,
    TextBackground,
    WindowBackground,
    Separator
};

QColor color(Tint tint, const QPalette &palette);
// The colour for the application's current palette.
QColor color(Tint tint);
QColor withAlpha(QColor color, qreal opacity);
bool isDark(const QPalette &palette);

// Points on the screen for a size given in points of the layout (one to one on this platform).
inline int pt(qreal points)
{
    return qRound(points);
}

// Icons by their platform symbol name ("gear", "sidebar.left", "key.fill", ...), drawn from the
// bundled open-licence SVG set in one colour. symbolFile names a resource that exists only for a
// known symbol.
QString symbolFile(const QString &name);
QPixmap symbolPixmap(const QString &name, const QColor &color, int sizePx, qreal devicePixelRatio = 1.0);
QIcon symbolIcon(const QString &name, const QColor &color);

// Sets a widget's font and text colour in one call. The colour follows later palette changes.
void style(QWidget *widget, const QFont &font, Tint tint, qreal opacity = 1.0);

// The widget receives QEvent::ApplicationPaletteChange whenever the application's palette
// changes, to redraw what it paints in named colours.
void notifyOnPaletteChange(QWidget *widget);

} // namespace tw::theme
