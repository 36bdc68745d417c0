/*
 * Declares the observable settings behind the DMG tab. Every field except the create-dmg path
 * lives inside a single NativeDMGInputs value, so inputs() gives a build the whole set at once.
 * Each setter passes its field and its own change signal to ObservableState::assign. Sizes,
 * coordinates and percentages are kept as raw strings, so any parsing or range checks happen
 * wherever the inputs are read, not here.
 */
#pragma once

#include "dmg/DMGInputs.h"
#include "model/ObservableState.h"

#include <QString>

namespace tw {

// The disk image settings of the DMG tab, as text where the tab edits them as text, and the
// create-dmg program to build with. They are held as the inputs a build reads, so their first
// values are the preference table's fallbacks and a build takes them as they stand; the model
// loads and saves them.
// Setters compare, assign and notify: first the field's own signal, then changed().
class DMGSettings final : public ObservableState
{
    Q_OBJECT

public:
    using ObservableState::ObservableState;

    // Every setting a build of our own engine reads (the app to put in is left empty).
    const NativeDMGInputs &inputs() const { return m_inputs; }

    // This path sits outside m_inputs, so inputs() does not carry it.
    const QString &createDmgPath() const { return m_createDmgPath; }
    void setCreateDmgPath(const QString &value)
    {
        assign(m_createDmgPath, value, &DMGSettings::createDmgPathChanged);
    }
    const QString &dmgVolumeName() const { return m_inputs.volumeName; }
    void setDmgVolumeName(const QString &value)
    {
        assign(m_inputs.volumeName, value, &DMGSettings::dmgVolumeNameChanged);
    }
    // Width is kept as the text typed in; nothing here checks that it is a number.
    const QString &dmgWindowWidth() const { return m_inputs.windowWidth; }
    void setDmgWindowWidth(const QString &value)
    {
        assign(m_inputs.windowWidth, value, &DMGSettings::dmgWindowWidthChanged);
    }
    // Height is likewise kept as text, unchecked.
    const QString &dmgWindowHeight() const { return m_inputs.windowHeight; }
    void setDmgWindowHeight(const QString &value)
    {
        assign(m_inputs.windowHeight, value, &DMGSettings::dmgWindowHeightChanged);
    }
    const QString &dmgIconSize() const { return m_inputs.iconSize; }
    void setDmgIconSize(const QString &value)
    {
        assign(m_inputs.iconSize, value, &DMGSettings::dmgIconSizeChanged);
    }
    const QString &dmgBackgroundImagePath() const { return m_inputs.backgroundImagePath; }
    void setDmgBackgroundImagePath(const QString &value)
    {
        assign(m_inputs.backgroundImagePath, value, &DMGSettings::dmgBackgroundImagePathChanged);
    }
    // The custom icon path and the generic-icon flag below are separate fields, and both can be
    // set at the same time.
    const QString &dmgCustomVolumeIconPath() const { return m_inputs.customVolumeIconPath; }
    void setDmgCustomVolumeIconPath(const QString &value)
    {
        assign(m_inputs.customVolumeIconPath, value, &DMGSettings::dmgCustomVolumeIconPathChanged);
    }
    bool dmgUseGenericVolumeIcon() const { return m_inputs.useGenericVolumeIcon; }
    void setDmgUseGenericVolumeIcon(bool value)
    {
        assign(m_inputs.useGenericVolumeIcon, value, &DMGSettings::dmgUseGenericVolumeIconChanged);
    }
    // The percentage is stored as text, like the other numeric settings.
    const QString &dmgVolumeIconAppSizePercent() const { return m_inputs.volumeIconAppSizePercent; }
    void setDmgVolumeIconAppSizePercent(const QString &value)
    {
        assign(m_inputs.volumeIconAppSizePercent, value, &DMGSettings::dmgVolumeIconAppSizePercentChanged);
    }
    const QString &dmgBackgroundText() const { return m_inputs.backgroundText; }
    void setDmgBackgroundText(const QString &value)
    {
        assign(m_inputs.backgroundText, value, &DMGSettings::dmgBackgroundTextChanged);
    }
    // The text position X and Y coordinates are both stored as unchecked strings.
    const QString &dmgBackgroundTextX() const { return m_inputs.backgroundTextX; }
    void setDmgBackgroundTextX(const QString &value)
    {
        assign(m_inputs.backgroundTextX, value, &DMGSettings::dmgBackgroundTextXChanged);
    }
    const QString &dmgBackgroundTextY() const { return m_inputs.backgroundTextY; }
    void setDmgBackgroundTextY(const QString &value)
    {
        assign(m_inputs.backgroundTextY, value, &DMGSettings::dmgBackgroundTextYChanged);
    }
    const QString &dmgBackgroundTextFontSize() const { return m_inputs.backgroundTextFontSize; }
    void setDmgBackgroundTextFontSize(const QString &value)
    {
        assign(m_inputs.backgroundTextFontSize, value, &DMGSettings::dmgBackgroundTextFontSizeChanged);
    }
    const QString &dmgBackgroundTextFontWeight() const { return m_inputs.backgroundTextFontWeight; }
    void setDmgBackgroundTextFontWeight(const QString &value)
    {
        assign(m_inputs.backgroundTextFontWeight, value, &DMGSettings::dmgBackgroundTextFontWeightChanged);
    }
    const QString &dmgCodeSignIdentity() const { return m_inputs.codeSignIdentity; }
    void setDmgCodeSignIdentity(const QString &value)
    {
        assign(m_inputs.codeSignIdentity, value, &DMGSettings::dmgCodeSignIdentityChanged);
    }
    // A plain flag stored in the inputs; setting it starts no work.
    bool dmgAlsoZip() const { return m_inputs.alsoZip; }
    void setDmgAlsoZip(bool value) { assign(m_inputs.alsoZip, value, &DMGSettings::dmgAlsoZipChanged); }
    bool dmgIncludeVersionInFilename() const { return m_inputs.includeVersionInFilename; }
    void setDmgIncludeVersionInFilename(bool value)
    {
        assign(m_inputs.includeVersionInFilename, value, &DMGSettings::dmgIncludeVersionInFilenameChanged);
    }
    // The EULA flag, path and text are three independent fields; a setter never clears the others.
    bool dmgEULAEnabled() const { return m_inputs.eulaEnabled; }
    void setDmgEULAEnabled(bool value)
    {
        assign(m_inputs.eulaEnabled, value, &DMGSettings::dmgEULAEnabledChanged);
    }
    const QString &dmgEULAPath() const { return m_inputs.eulaPath; }
    void setDmgEULAPath(const QString &value)
    {
        assign(m_inputs.eulaPath, value, &DMGSettings::dmgEULAPathChanged);
    }
    const QString &dmgEULAText() const { return m_inputs.eulaText; }
    void setDmgEULAText(const QString &value)
    {
        assign(m_inputs.eulaText, value, &DMGSettings::dmgEULATextChanged);
    }
    // The format string is stored as given and is not checked against any list.
    const QString &dmgFormat() const { return m_inputs.format; }
    void setDmgFormat(const QString &value)
    {
        assign(m_inputs.format, value, &DMGSettings::dmgFormatChanged);
    }

signals:
    // One signal per field, named after its getter; the base class adds changed().
    void createDmgPathChanged();
    void dmgVolumeNameChanged();
    void dmgWindowWidthChanged();
    void dmgWindowHeightChanged();
    void dmgIconSizeChanged();
    void dmgBackgroundImagePathChanged();
    void dmgCustomVolumeIconPathChanged();
    void dmgUseGenericVolumeIconChanged();
    void dmgVolumeIconAppSizePercentChanged();
    void dmgBackgroundTextChanged();
    void dmgBackgroundTextXChanged();
    void dmgBackgroundTextYChanged();
    void dmgBackgroundTextFontSizeChanged();
    void dmgBackgroundTextFontWeightChanged();
    void dmgCodeSignIdentityChanged();
    void dmgAlsoZipChanged();
    void dmgIncludeVersionInFilenameChanged();
    void dmgEULAEnabledChanged();
    void dmgEULAPathChanged();
    void dmgEULATextChanged();
    void dmgFormatChanged();

private:
    // The create-dmg program path, kept apart from the build inputs.
    QString m_createDmgPath;
    // Backing store for every dmg… getter and setter, returned whole by inputs().
    NativeDMGInputs m_inputs;
};

} // namespace tw
