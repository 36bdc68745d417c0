#pragma once

#include <QFrame>

namespace tw {

// A licence text under its title, in a scrolling, selectable monospaced view. Shown below the
// button that toggles it; a click outside closes it.
class LicensePopover final : public QFrame
{
    Q_OBJECT

public:
    LicensePopover(const QString &title, const QString &text, QWidget *parent);

    static constexpr int popoverWidth = 480;
    static constexpr int popoverHeight = 260;

    void showBelow(QWidget *anchor);
};

// The shipped licence text of a credited project ("Sparkle", "create-dmg"); empty when the
// resource is missing.
QString shippedLicenseText(const QString &project);

} // namespace tw
