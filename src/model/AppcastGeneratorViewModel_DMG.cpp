#include "AppcastGeneratorViewModel.h"
#include "Preferences.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"

namespace tw {
namespace {

// The DMG settings in the order they are read and written.
struct TextSetting
{
    const char *key;
    const QString &(AppcastGeneratorViewModel::*get)() const;
    void (AppcastGeneratorViewModel::*set)(const QString &);
};

struct BoolSetting
{
    const char *key;
    const bool &(AppcastGeneratorViewModel::*get)() const;
    void (AppcastGeneratorViewModel::*set)(const bool &);
    bool storesOwnReading; // read with the store's boolean reading instead of the stored-kind rule
};

using Model = AppcastGeneratorViewModel;

const TextSetting textSettings[] = {
    {"DMGToolPath", &Model::createDmgPath, &Model::setCreateDmgPath},
    {"DMGVolumeName", &Model::dmgVolumeName, &Model::setDmgVolumeName},
    {"DMGWindowWidth", &Model::dmgWindowWidth, &Model::setDmgWindowWidth},
    {"DMGWindowHeight", &Model::dmgWindowHeight, &Model::setDmgWindowHeight},
    {"DMGIconSize", &Model::dmgIconSize, &Model::setDmgIconSize},
    {"DMGBackgroundImagePath", &Model::dmgBackgroundImagePath, &Model::setDmgBackgroundImagePath},
    {"DMGCustomVolumeIconPath", &Model::dmgCustomVolumeIconPath, &Model::setDmgCustomVolumeIconPath},
};
const BoolSetting genericIconSetting = {"DMGUseGenericVolumeIcon", &Model::dmgUseGenericVolumeIcon,
                                        &Model::setDmgUseGenericVolumeIcon, false};
const TextSetting textSettingsAfterIcon[] = {
    {"DMGVolumeIconAppSizePercent", &Model::dmgVolumeIconAppSizePercent,
     &Model::setDmgVolumeIconAppSizePercent},
    {"DMGBackgroundText", &Model::dmgBackgroundText, &Model::setDmgBackgroundText},
    {"DMGBackgroundTextX", &Model::dmgBackgroundTextX, &Model::setDmgBackgroundTextX},
    {"DMGBackgroundTextY", &Model::dmgBackgroundTextY, &Model::setDmgBackgroundTextY},
    {"DMGBackgroundTextFontSize", &Model::dmgBackgroundTextFontSize, &Model::setDmgBackgroundTextFontSize},
    {"DMGBackgroundTextFontWeight", &Model::dmgBackgroundTextFontWeight,
     &Model::setDmgBackgroundTextFontWeight},
    {"DMGCodeSignIdentity", &Model::dmgCodeSignIdentity, &Model::setDmgCodeSignIdentity},
};
const BoolSetting boolSettingsAtEnd[] = {
    {"DMGAlsoZip", &Model::dmgAlsoZip, &Model::setDmgAlsoZip, false},
    {"DMGIncludeVersionInFilename", &Model::dmgIncludeVersionInFilename,
     &Model::setDmgIncludeVersionInFilename, false},
    {"DMGEULAEnabled", &Model::dmgEULAEnabled, &Model::setDmgEULAEnabled, true},
};
const TextSetting eulaTextSettings[] = {
    {"DMGEULAPath", &Model::dmgEULAPath, &Model::setDmgEULAPath},
    {"DMGEULAText", &Model::dmgEULAText, &Model::setDmgEULAText},
};

template <typename Visitor> void forEachDmgSetting(Visitor &&visit)
{
    for (const TextSetting &setting : textSettings)
        visit(setting);
    visit(genericIconSetting);
    for (const TextSetting &setting : textSettingsAfterIcon)
        visit(setting);
    for (const BoolSetting &setting : boolSettingsAtEnd)
        visit(setting);
    for (const TextSetting &setting : eulaTextSettings)
        visit(setting);
}

} // namespace

void AppcastGeneratorViewModel::loadDMGSettingsFromDefaults()
{
    const SettingsStore &store = settings();
    forEachDmgSetting([this, &store](const auto &setting) {
        const QString key = QString::fromLatin1(setting.key);
        if constexpr (std::is_same_v<std::decay_t<decltype(setting)>, TextSetting>) {
            (this->*setting.set)(store.text(key).value_or(Preferences::textFallback(key)));
        } else {
            const bool value = setting.storesOwnReading ? store.boolValue(key)
                                                        : store.boolOr(key, Preferences::boolFallback(key));
            (this->*setting.set)(value);
        }
    });
}

void AppcastGeneratorViewModel::saveDMGSettingsToDefaults()
{
    SettingsStore &store = settings();
    forEachDmgSetting([this, &store](const auto &setting) {
        store.setValue(QString::fromLatin1(setting.key), QVariant((this->*setting.get)()));
    });
    // "Saved" only once the file on disk says so.
    if (!store.flush()) {
        setErrorMessage(QStringLiteral("Could not save the DMG settings: ") + store.lastError());
        return;
    }
    setSuccessMessage(QStringLiteral("DMG settings saved"));
}

void AppcastGeneratorViewModel::maybeShowCreateDmgAlert()
{
    const QString engine =
        settings().text(Preferences::dmgEngine).value_or(Preferences::textFallback(Preferences::dmgEngine));
    if (createDmgFound())
        return;
    if (engine != QLatin1String("external"))
        return;
    clock().callAfter(createDmgAlertDelayMs, this, [this] { setShowingCreateDmgAlert(true); });
}

void AppcastGeneratorViewModel::detectCreateDmgTool(std::function<void()> completion)
{
    // No create-dmg search is made: nothing is found, and the completion runs at once.
    if (completion)
        completion();
}

void AppcastGeneratorViewModel::detectSigningIdentities()
{
    // No identities are looked up: the list stays empty.
}

} // namespace tw
