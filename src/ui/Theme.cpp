/*
 * Maps named text styles and tints to fonts and colours derived from the application font and
 * palette, and renders the bundled SVG symbols in one colour with a cache. style() records a
 * widget's tint and opacity as dynamic properties and writes the colour into its palette. The
 * first call to style or notifyOnPaletteChange installs one application-wide event filter that, on
 * each palette change, reapplies recorded tints, repaints every widget and forwards a
 * palette-change event to widgets that asked for one. Accent tints pick a light or dark variant by
 * the palette's window colour.
 */
#include "Theme.h"

#include "platform/BoundedRead.h"
#include "platform/FileLimits.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>
#include <QWidget>

namespace tw::theme {
namespace {

// The body size the other styles are scaled from; small desktop defaults are raised to it.
qreal bodyPointSize()
{
    // A 9-point application font is raised to 10 and a 13-point one kept; a pixel-sized font
    // reports -1 and also becomes 10.
    return qMax<qreal>(QApplication::font().pointSizeF(), 10.0);
}

// A style's size as a multiple of the body size, and the lightest weight it may be drawn in.
struct StyleMetrics
{
    qreal scale;
    QFont::Weight minimumWeight;
};

StyleMetrics metrics(TextStyle style)
{
    switch (style) {
    case TextStyle::LargeTitle:
        return {2.0, QFont::Normal};
    case TextStyle::Title2:
        return {1.3, QFont::Normal};
    case TextStyle::Headline:
        return {1.0, QFont::DemiBold};
    case TextStyle::Subheadline:
        return {0.85, QFont::Normal};
    case TextStyle::Body:
        return {1.0, QFont::Normal};
    case TextStyle::Callout:
        return {0.93, QFont::Normal};
    case TextStyle::Caption:
        return {0.8, QFont::Normal};
    case TextStyle::Caption2:
        return {0.75, QFont::Normal};
    }
    // Reached only for a value outside the enum.
    return {1.0, QFont::Normal};
}

// Platform symbol name -> file of the bundled set (Bootstrap Icons, MIT licence).
const QHash<QString, QString> &symbolTable()
{
    // Built once on first use; several names share a file, so link, link.circle.fill and
    // link.badge.plus all draw link-45deg.
    static const QHash<QString, QString> table = {
        {QStringLiteral("gear"), QStringLiteral("gear")},
        {QStringLiteral("sidebar.left"), QStringLiteral("layout-sidebar")},
        {QStringLiteral("heart.fill"), QStringLiteral("heart-fill")},
        {QStringLiteral("key.fill"), QStringLiteral("key-fill")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("files")},
        {QStringLiteral("doc.on.clipboard"), QStringLiteral("clipboard")},
        {QStringLiteral("folder.fill"), QStringLiteral("folder-fill")},
        {QStringLiteral("doc.text.fill"), QStringLiteral("file-text-fill")},
        {QStringLiteral("doc.richtext.fill"), QStringLiteral("file-richtext-fill")},
        {QStringLiteral("checkmark.seal.fill"), QStringLiteral("patch-check-fill")},
        {QStringLiteral("icloud.and.arrow.down"), QStringLiteral("cloud-download")},
        {QStringLiteral("externaldrive.fill"), QStringLiteral("hdd-fill")},
        {QStringLiteral("xmark"), QStringLiteral("x-lg")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("exclamation-triangle-fill")},
        {QStringLiteral("exclamationmark.circle"), QStringLiteral("exclamation-circle")},
        {QStringLiteral("hourglass"), QStringLiteral("hourglass-split")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("check-circle-fill")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("x-circle-fill")},
        {QStringLiteral("magnifyingglass.circle.fill"), QStringLiteral("search")},
        {QStringLiteral("lightbulb.circle.fill"), QStringLiteral("lightbulb-fill")},
        {QStringLiteral("wrench.and.screwdriver.fill"), QStringLiteral("tools")},
        {QStringLiteral("shield.checkered"), QStringLiteral("shield-fill-check")},
        {QStringLiteral("shield.slash"), QStringLiteral("shield-slash")},
        {QStringLiteral("checkmark.shield.fill"), QStringLiteral("shield-check")},
        {QStringLiteral("archivebox"), QStringLiteral("archive")},
        {QStringLiteral("opticaldiscdrive.fill"), QStringLiteral("disc-fill")},
        {QStringLiteral("link"), QStringLiteral("link-45deg")},
        {QStringLiteral("link.circle.fill"), QStringLiteral("link-45deg")},
        {QStringLiteral("globe.circle.fill"), QStringLiteral("globe")},
        {QStringLiteral("number.circle.fill"), QStringLiteral("hash")},
        {QStringLiteral("number.square.fill"), QStringLiteral("1-square-fill")},
        {QStringLiteral("textformat"), QStringLiteral("type")},
        {QStringLiteral("questionmark"), QStringLiteral("question-lg")},
        {QStringLiteral("questionmark.circle"), QStringLiteral("question-circle")},
        {QStringLiteral("plus.circle.fill"), QStringLiteral("plus-circle-fill")},
        {QStringLiteral("info.circle"), QStringLiteral("info-circle")},
        {QStringLiteral("sparkles"), QStringLiteral("stars")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("arrow-repeat")},
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("sliders")},
        {QStringLiteral("pencil"), QStringLiteral("pencil")},
        {QStringLiteral("trash"), QStringLiteral("trash")},
        {QStringLiteral("link.badge.plus"), QStringLiteral("link-45deg")},
        {QStringLiteral("exclamationmark.shield.fill"), QStringLiteral("shield-fill-exclamation")},
        {QStringLiteral("doc.plaintext"), QStringLiteral("file-text")},
        {QStringLiteral("paintbrush.fill"), QStringLiteral("brush-fill")},
        {QStringLiteral("tag.fill"), QStringLiteral("tag-fill")},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("arrows-angle-expand")},
        {QStringLiteral("arrow.left.and.right"), QStringLiteral("arrow-left-right")},
        {QStringLiteral("arrow.up.and.down"), QStringLiteral("arrow-down-up")},
        {QStringLiteral("photo.fill"), QStringLiteral("image-fill")},
        {QStringLiteral("textformat.size"), QStringLiteral("fonts")},
        {QStringLiteral("bold"), QStringLiteral("type-bold")},
        {QStringLiteral("app.fill"), QStringLiteral("app")},
        {QStringLiteral("signature"), QStringLiteral("pen-fill")},
        {QStringLiteral("doc.badge.plus"), QStringLiteral("file-earmark-plus-fill")},
        {QStringLiteral("text.quote"), QStringLiteral("quote")},
        {QStringLiteral("questionmark.app.dashed"), QStringLiteral("question-square")},
    };
    return table;
}

// Chooses between the two variants by isDark, so each call follows whatever palette it is given.
QColor accent(QColor light, QColor dark, const QPalette &palette)
{
    return isDark(palette) ? dark : light;
}

} // namespace

QFont font(TextStyle style, QFont::Weight weight, bool monospaced)
{
    QFont result = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    if (monospaced) {
        // The platform's fixed font names a family that a machine may not have; saying what kind of
        // face we want lets font matching fall back to another fixed-pitch face instead of a
        // proportional one.
        result.setStyleHint(QFont::Monospace);
        result.setFixedPitch(true);
    }
    const StyleMetrics m = metrics(style);
    // With a 10-point body, Caption gives 8 points and LargeTitle 20.
    result.setPointSizeF(bodyPointSize() * m.scale);
    // The requested weight is raised to the style's minimum: Headline asked for Normal comes out
    // DemiBold.
    result.setWeight(qMax(weight, m.minimumWeight));
    if (style == TextStyle::LargeTitle)
        result.setWeight(qMax(weight, QFont::Normal));
    return result;
}

QFont systemFont(qreal pointSize, QFont::Weight weight)
{
    // Unlike font(), the size is taken as given, with no body scaling or minimum.
    QFont result = QApplication::font();
    result.setPointSizeF(pointSize);
    result.setWeight(weight);
    return result;
}

bool isDark(const QPalette &palette)
{
    // Lightness runs 0 to 255, so a window colour in the lower half counts as dark.
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor color(Tint tint, const QPalette &palette)
{
    // Accents pick from fixed light and dark pairs; Gray is the same in both.
    switch (tint) {
    case Tint::Blue:
        return accent(QColor(0x00, 0x7a, 0xff), QColor(0x0a, 0x84, 0xff), palette);
    case Tint::Green:
        return accent(QColor(0x28, 0xa7, 0x45), QColor(0x30, 0xd1, 0x58), palette);
    case Tint::Red:
        return accent(QColor(0xff, 0x3b, 0x30), QColor(0xff, 0x45, 0x3a), palette);
    case Tint::Orange:
        return accent(QColor(0xff, 0x95, 0x00), QColor(0xff, 0x9f, 0x0a), palette);
    case Tint::Yellow:
        return accent(QColor(0xe6, 0xb8, 0x00), QColor(0xff, 0xd6, 0x0a), palette);
    case Tint::Pink:
        return accent(QColor(0xff, 0x2d, 0x55), QColor(0xff, 0x37, 0x5f), palette);
    case Tint::Gray:
        return accent(QColor(0x8e, 0x8e, 0x93), QColor(0x8e, 0x8e, 0x93), palette);
    case Tint::Primary:
        return palette.color(QPalette::WindowText);
    case Tint::Secondary:
        // Secondary text is the window text at 60% of its alpha.
        return withAlpha(palette.color(QPalette::WindowText), 0.6);
    case Tint::ControlBackground:
    case Tint::TextBackground:
        return palette.color(QPalette::Base);
    case Tint::WindowBackground:
        return palette.color(QPalette::Window);
    case Tint::Separator:
        return withAlpha(palette.color(QPalette::WindowText), 0.15);
    }
    return palette.color(QPalette::WindowText);
}

QColor color(Tint tint)
{
    return color(tint, QApplication::palette());
}

QColor withAlpha(QColor c, qreal opacity)
{
    // Multiplies rather than replaces: a colour already at alpha 0.5 with opacity 0.6 ends at 0.3.
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}

QString symbolFile(const QString &name)
{
    // Resolves through the table into the bundled resource directory.
    return QStringLiteral(":/icons/bootstrap-icons/") + symbolTable().value(name) + QStringLiteral(".svg");
}

QPixmap symbolPixmap(const QString &name, const QColor &c, int sizePx, qreal devicePixelRatio)
{
    // Buttons ask for their symbol on every paint: render each variant once.
    static QHash<QString, QPixmap> rendered;
    // Name, colour with alpha, size and ratio all form the key, so each variant gets its own
    // entry, kept for the life of the process.
    const QString cacheKey = name + QLatin1Char('|') + c.name(QColor::HexArgb) + QLatin1Char('|') +
                             QString::number(sizePx) + QLatin1Char('|') + QString::number(devicePixelRatio);
    if (const auto found = rendered.constFind(cacheKey); found != rendered.constEnd())
        return *found;
    static QHash<QString, QByteArray> sources;
    // Each symbol's SVG source is read from resources once and reused for every colour and size.
    if (!sources.contains(name)) {
        sources.insert(name, readFile(symbolFile(name), maxSmallFileBytes).bytes);
    }
    QByteArray svg = sources.value(name);
    // The hex form drops alpha, so the colour's opacity is applied through the painter below
    // instead.
    svg.replace("currentColor", c.name(QColor::HexRgb).toLatin1());
    // Device pixels: 16 at ratio 2.0 gives 32, and never fewer than 1.
    const int device = qMax(1, qRound(sizePx * devicePixelRatio));
    QPixmap pixmap(device, device);
    // A transparent start means an SVG that fails to parse yields an empty, invisible pixmap of
    // the right size.
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(svg);
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        painter.setOpacity(c.alphaF());
        renderer.render(&painter);
    }
    // With the ratio set, the pixmap's logical size is sizePx again.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    rendered.insert(cacheKey, pixmap);
    return pixmap;
}

QIcon symbolIcon(const QString &name, const QColor &c)
{
    QIcon icon;
    // Four sizes at ratio 1 let the icon pick the nearest one for each use.
    for (int size : {16, 24, 32, 48})
        icon.addPixmap(symbolPixmap(name, c, size));
    return icon;
}

namespace {

// Dynamic property names on styled widgets: the tint as an int, its opacity, and the opt-in for
// palette-change events.
const char tintProperty[] = "twTint";
const char opacityProperty[] = "twTintOpacity";
const char followsPaletteProperty[] = "twFollowsPalette";

void applyTint(QWidget *widget)
{
    // Rebuilds the colour from the recorded properties against the current application palette.
    const QColor c = withAlpha(color(static_cast<Tint>(widget->property(tintProperty).toInt())),
                               widget->property(opacityProperty).toReal());
    QPalette palette = widget->palette();
    // Skips setPalette when both roles already hold the colour, so repeated styling sets no new
    // palette.
    if (palette.color(QPalette::WindowText) == c && palette.color(QPalette::Text) == c)
        return;
    palette.setColor(QPalette::WindowText, c);
    // Both roles are set so plain labels (WindowText) and editable text (Text) take the same
    // colour.
    palette.setColor(QPalette::Text, c);
    widget->setPalette(palette);
}

// Gives every styled widget its colour again when the application's palette changes, and tells
// the widgets that draw in named colours themselves.
class PaletteFollower final : public QObject
{
public:
    using QObject::QObject;

protected:
    // A filter on qApp sees events for every object; returning false lets each event continue to
    // its target.
    bool eventFilter(QObject *object, QEvent *event) override
    {
        // Only the application's own palette change is acted on, so the events sent to widgets
        // below do not restart this loop.
        if (object != qApp || event->type() != QEvent::ApplicationPaletteChange)
            return false;
        // Restyles recorded tints, repaints every widget, and forwards the change to widgets that
        // opted in.
        const QWidgetList widgets = QApplication::allWidgets();
        for (QWidget *widget : widgets) {
            if (widget->property(tintProperty).isValid())
                applyTint(widget);
            widget->update();
            if (widget->property(followsPaletteProperty).toBool()) {
                // A fresh event, delivered synchronously to the widget's own event handler.
                QEvent changed(QEvent::ApplicationPaletteChange);
                QCoreApplication::sendEvent(widget, &changed);
            }
        }
        return false;
    }
};

void followPaletteChanges()
{
    // Created once, on the first call, as a child of qApp, so the application must exist before
    // any widget is styled.
    static PaletteFollower *follower = [] {
        auto *installed = new PaletteFollower(qApp);
        qApp->installEventFilter(installed);
        return installed;
    }();
    Q_UNUSED(follower);
}

} // namespace

void style(QWidget *widget, const QFont &f, Tint tint, qreal opacity)
{
    // Ensures the filter exists before the first tint is recorded.
    followPaletteChanges();
    // Views restyle on every redraw: only a real change may cost a relayout.
    if (widget->font() != f)
        widget->setFont(f);
    // Stored as an int and cast back to Tint in applyTint.
    widget->setProperty(tintProperty, static_cast<int>(tint));
    widget->setProperty(opacityProperty, opacity);
    applyTint(widget);
}

void notifyOnPaletteChange(QWidget *widget)
{
    followPaletteChanges();
    // The filter sends this widget ApplicationPaletteChange on each palette change.
    widget->setProperty(followsPaletteProperty, true);
}

} // namespace tw::theme
