#pragma once

#include "Theme.h"

#include <QString>

class QWidget;

namespace tw {

class AppcastGeneratorViewModel;
class BlueButton;

// The EdDSA key views the sidebar and the settings window share: the public-key box with its
// copy button, and the generate and check buttons. Each place keeps its own object names (a
// prefix) and its own type sizes.
struct PublicKeyBoxStyle
{
    QString objectNamePrefix; // "" gives "publicKeyBox"; "settings" gives "settingsPublicKeyBox"
    QString title;
    QFont::Weight titleWeight = QFont::DemiBold;
    theme::Tint titleTint = theme::Tint::Primary;
    int copyButtonSize = 22;
    int spacing = 8;
    bool framed = true; // a stroke around the key
    theme::TextStyle keyStyle = theme::TextStyle::Caption;
};

struct KeyButtons
{
    BlueButton *generate = nullptr;
    BlueButton *check = nullptr;
};

namespace build {

// "publicKeyBox" with a prefix: "settingsPublicKeyBox".
QString prefixedName(const QString &prefix, const QString &name);

// Shows the model's public key, and hides itself while there is none to show.
QWidget *publicKeyBox(AppcastGeneratorViewModel &model, const PublicKeyBoxStyle &style, QWidget *parent);
KeyButtons keyButtons(AppcastGeneratorViewModel &model, const QString &objectNamePrefix, QWidget *parent);

} // namespace build
} // namespace tw
