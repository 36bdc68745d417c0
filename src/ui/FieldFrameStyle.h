#pragma once

#include <QProxyStyle>

namespace tw {

// The platform's style with field borders and check box outlines that stay visible in a dark
// palette: Fusion draws them a shade darker than the window, which on a dark window is nearly
// black on nearly black. It also draws the toolbar's overflow arrows itself: the base style reads
// them from small PNG files, and the first PNG read loads every image format plug-in, which on
// a small machine made the toolbar a tenth of the window's start-up.
class FieldFrameStyle final : public QProxyStyle
{
public:
    explicit FieldFrameStyle(const QString &baseStyle);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;

    // Puts the application's current style under this one.
    static void install();
};

} // namespace tw
