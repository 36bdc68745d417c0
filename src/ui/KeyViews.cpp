/*
 * Builds the EdDSA key widgets that two places share. publicKeyBox shows model.keys()'s public key
 * and stays in step through eddsaPublicKeyChanged. keyButtons wires two icon buttons to the
 * model's generate and check actions. Every object name passes through prefixedName, so two copies
 * can exist side by side with distinct names. All lambdas hold the model by reference, so the
 * model must outlive these widgets.
 */
#include "KeyViews.h"

#include "BlueButton.h"
#include "PanelFrame.h"
#include "ViewBuilders.h"
#include "WrappingLabel.h"
#include "model/AppcastGeneratorViewModel.h"
#include "platform/Desktop.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tw::build {

// Upper-cases the first character of name and puts the prefix in front, so "settings" and
// "copyPublicKeyButton" give "settingsCopyPublicKeyButton". An empty prefix or an empty name
// returns name unchanged.
QString prefixedName(const QString &prefix, const QString &name)
{
    if (prefix.isEmpty() || name.isEmpty())
        return name;
    return prefix + name.at(0).toUpper() + name.mid(1);
}

QWidget *publicKeyBox(AppcastGeneratorViewModel &model, const PublicKeyBoxStyle &style, QWidget *parent)
{
    using theme::Tint;
    auto *box = new QWidget(parent);
    box->setObjectName(prefixedName(style.objectNamePrefix, QStringLiteral("publicKeyBox")));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(style.spacing);

    auto *titleRow = new QHBoxLayout;
    titleRow->addWidget(
        text(style.title, theme::TextStyle::Caption, style.titleWeight, style.titleTint, box));
    titleRow->addStretch();
    auto *copyKey = BlueButton::iconButton(QStringLiteral("doc.on.doc"), style.copyButtonSize,
                                           QStringLiteral("Copy public key to clipboard"), box);
    copyKey->setObjectName(prefixedName(style.objectNamePrefix, QStringLiteral("copyPublicKeyButton")));
    // Reads the key from the model at click time, not from the label.
    QObject::connect(copyKey, &QAbstractButton::clicked, box,
                     [&model] { model.desktop().setClipboardText(model.keys().eddsaPublicKey()); });
    titleRow->addWidget(copyKey);
    column->addLayout(titleRow);

    auto *frame = new PanelFrame(box);
    frame->setFill([](const QPalette &p) { return theme::color(Tint::TextBackground, p); });
    // The fill is always set. The separator stroke is added only when the style asks for a frame.
    if (style.framed)
        frame->setStroke([](const QPalette &p) { return theme::color(Tint::Separator, p); });
    frame->setRadius(6);
    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(8, 8, 8, 8);
    auto *key = new WrappingLabel(frame);
    key->setObjectName(prefixedName(style.objectNamePrefix, QStringLiteral("publicKeyLabel")));
    theme::style(key, theme::font(style.keyStyle, QFont::Normal, true), Tint::Primary);
    frameLayout->addWidget(key);
    column->addWidget(frame);

    // Hiding the box hides the title and the copy button along with the key. The text is updated
    // even while the box is hidden. Using box as the connection context ends the connection when
    // the box is destroyed.
    const auto show = [&keys = model.keys(), box, key] {
        box->setVisible(keys.hasShowablePublicKey());
        key->setText(keys.eddsaPublicKey());
    };
    QObject::connect(&model.keys(), &SigningKeyStatus::eddsaPublicKeyChanged, box, show);
    // Run once now so the box matches the current key before any change signal arrives.
    show();
    return box;
}

KeyButtons keyButtons(AppcastGeneratorViewModel &model, const QString &objectNamePrefix, QWidget *parent)
{
    KeyButtons buttons;
    // Both buttons use a fixed 28-point size rather than a size from a style. They are parented to
    // parent, and the caller must place them in a layout.
    buttons.generate = BlueButton::iconButton(
        QStringLiteral("key.fill"), 28, QStringLiteral("Generate a new EdDSA signing key pair"), parent);
    buttons.generate->setObjectName(prefixedName(objectNamePrefix, QStringLiteral("generateKeysButton")));
    QObject::connect(buttons.generate, &QAbstractButton::clicked, parent,
                     [&model] { model.generateEdDSAKeys(); });
    buttons.check = BlueButton::iconButton(QStringLiteral("checkmark.shield.fill"), 28,
                                           QStringLiteral("Check for existing EdDSA keys"), parent);
    buttons.check->setObjectName(prefixedName(objectNamePrefix, QStringLiteral("checkKeysButton")));
    QObject::connect(buttons.check, &QAbstractButton::clicked, parent, [&model] { model.checkEdDSAKeys(); });
    return buttons;
}

} // namespace tw::build
