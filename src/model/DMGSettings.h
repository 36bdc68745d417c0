#pragma once

#include "core/Preferences.h"
#include "model/ObservableState.h"

#include <QString>

namespace tw {

// The disk image settings of the DMG tab, as text where the tab edits them as text. Their
// first values are the preference table's fallbacks; the model loads and saves them.
// Setters compare, assign and notify: first the field's own signal, then changed().
class DMGSettings final : public ObservableState
{
    Q_OBJECT

public:
    using ObservableState::ObservableState;

    const QString &createDmgPath() const { return m_createDmgPath; }
    void setCreateDmgPath(const QString &value)
    {
        assign(m_createDmgPath, value, &DMGSettings::createDmgPathChanged);
    }
    const QString &dmgVolumeName() const { return m_dmgVolumeName; }
    void setDmgVolumeName(const QString &value)
    {
        assign(m_dmgVolumeName, value, &DMGSettings::dmgVolumeNameChanged);
    }
    const QString &dmgWindowWidth() const { return m_dmgWindowWidth; }
    void setDmgWindowWidth(const QString &value)
    {
        assign(m_dmgWindowWidth, value, &DMGSettings::dmgWindowWidthChanged);
    }
    const QString &dmgWindowHeight() const { return m_dmgWindowHeight; }
    void setDmgWindowHeight(const QString &value)
    {
        assign(m_dmgWindowHeight, value, &DMGSettings::dmgWindowHeightChanged);
    }
    const QString &dmgIconSize() const { return m_dmgIconSize; }
    void setDmgIconSize(const QString &value)
    {
        assign(m_dmgIconSize, value, &DMGSettings::dmgIconSizeChanged);
    }
    const QString &dmgBackgroundImagePath() const { return m_dmgBackgroundImagePath; }
    void setDmgBackgroundImagePath(const QString &value)
    {
        assign(m_dmgBackgroundImagePath, value, &DMGSettings::dmgBackgroundImagePathChanged);
    }
    const QString &dmgCustomVolumeIconPath() const { return m_dmgCustomVolumeIconPath; }
    void setDmgCustomVolumeIconPath(const QString &value)
    {
        assign(m_dmgCustomVolumeIconPath, value, &DMGSettings::dmgCustomVolumeIconPathChanged);
    }
    bool dmgUseGenericVolumeIcon() const { return m_dmgUseGenericVolumeIcon; }
    void setDmgUseGenericVolumeIcon(bool value)
    {
        assign(m_dmgUseGenericVolumeIcon, value, &DMGSettings::dmgUseGenericVolumeIconChanged);
    }
    const QString &dmgVolumeIconAppSizePercent() const { return m_dmgVolumeIconAppSizePercent; }
    void setDmgVolumeIconAppSizePercent(const QString &value)
    {
        assign(m_dmgVolumeIconAppSizePercent, value, &DMGSettings::dmgVolumeIconAppSizePercentChanged);
    }
    const QString &dmgBackgroundText() const { return m_dmgBackgroundText; }
    void setDmgBackgroundText(const QString &value)
    {
        assign(m_dmgBackgroundText, value, &DMGSettings::dmgBackgroundTextChanged);
    }
    const QString &dmgBackgroundTextX() const { return m_dmgBackgroundTextX; }
    void setDmgBackgroundTextX(const QString &value)
    {
        assign(m_dmgBackgroundTextX, value, &DMGSettings::dmgBackgroundTextXChanged);
    }
    const QString &dmgBackgroundTextY() const { return m_dmgBackgroundTextY; }
    void setDmgBackgroundTextY(const QString &value)
    {
        assign(m_dmgBackgroundTextY, value, &DMGSettings::dmgBackgroundTextYChanged);
    }
    const QString &dmgBackgroundTextFontSize() const { return m_dmgBackgroundTextFontSize; }
    void setDmgBackgroundTextFontSize(const QString &value)
    {
        assign(m_dmgBackgroundTextFontSize, value, &DMGSettings::dmgBackgroundTextFontSizeChanged);
    }
    const QString &dmgBackgroundTextFontWeight() const { return m_dmgBackgroundTextFontWeight; }
    void setDmgBackgroundTextFontWeight(const QString &value)
    {
        assign(m_dmgBackgroundTextFontWeight, value, &DMGSettings::dmgBackgroundTextFontWeightChanged);
    }
    const QString &dmgCodeSignIdentity() const { return m_dmgCodeSignIdentity; }
    void setDmgCodeSignIdentity(const QString &value)
    {
        assign(m_dmgCodeSignIdentity, value, &DMGSettings::dmgCodeSignIdentityChanged);
    }
    bool dmgAlsoZip() const { return m_dmgAlsoZip; }
    void setDmgAlsoZip(bool value) { assign(m_dmgAlsoZip, value, &DMGSettings::dmgAlsoZipChanged); }
    bool dmgIncludeVersionInFilename() const { return m_dmgIncludeVersionInFilename; }
    void setDmgIncludeVersionInFilename(bool value)
    {
        assign(m_dmgIncludeVersionInFilename, value, &DMGSettings::dmgIncludeVersionInFilenameChanged);
    }
    bool dmgEULAEnabled() const { return m_dmgEULAEnabled; }
    void setDmgEULAEnabled(bool value)
    {
        assign(m_dmgEULAEnabled, value, &DMGSettings::dmgEULAEnabledChanged);
    }
    const QString &dmgEULAPath() const { return m_dmgEULAPath; }
    void setDmgEULAPath(const QString &value)
    {
        assign(m_dmgEULAPath, value, &DMGSettings::dmgEULAPathChanged);
    }
    const QString &dmgEULAText() const { return m_dmgEULAText; }
    void setDmgEULAText(const QString &value)
    {
        assign(m_dmgEULAText, value, &DMGSettings::dmgEULATextChanged);
    }
    const QString &dmgFormat() const { return m_dmgFormat; }
    void setDmgFormat(const QString &value) { assign(m_dmgFormat, value, &DMGSettings::dmgFormatChanged); }

signals:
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
    QString m_createDmgPath;
    QString m_dmgVolumeName;
    QString m_dmgWindowWidth = Preferences::textFallback(Preferences::dmgWindowWidth);
    QString m_dmgWindowHeight = Preferences::textFallback(Preferences::dmgWindowHeight);
    QString m_dmgIconSize = Preferences::textFallback(Preferences::dmgIconSize);
    QString m_dmgBackgroundImagePath;
    QString m_dmgCustomVolumeIconPath;
    bool m_dmgUseGenericVolumeIcon = Preferences::boolFallback(Preferences::dmgUseGenericVolumeIcon);
    QString m_dmgVolumeIconAppSizePercent =
        Preferences::textFallback(Preferences::dmgVolumeIconAppSizePercent);
    QString m_dmgBackgroundText;
    QString m_dmgBackgroundTextX;
    QString m_dmgBackgroundTextY;
    QString m_dmgBackgroundTextFontSize = Preferences::textFallback(Preferences::dmgBackgroundTextFontSize);
    QString m_dmgBackgroundTextFontWeight =
        Preferences::textFallback(Preferences::dmgBackgroundTextFontWeight);
    QString m_dmgCodeSignIdentity;
    bool m_dmgAlsoZip = Preferences::boolFallback(Preferences::dmgAlsoZip);
    bool m_dmgIncludeVersionInFilename = Preferences::boolFallback(Preferences::dmgIncludeVersionInFilename);
    bool m_dmgEULAEnabled = Preferences::boolFallback(Preferences::dmgEULAEnabled);
    QString m_dmgEULAPath;
    QString m_dmgEULAText;
    QString m_dmgFormat = QStringLiteral("UDZO");
};

} // namespace tw
