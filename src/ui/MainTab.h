/*
 * Lists the main window's three tabs and maps each one to its title, its symbol name and its
 * object-name key through switch functions. allMainTabs fixes the order in which the bar creates
 * its buttons. Adding a tab needs a new enumerator, an entry in allMainTabs with the array size
 * raised, and a case in each of the three switches.
 */
#pragma once

#include <QString>
#include <array>

namespace tw {

// The main window's tabs, in the order of the tab bar.
enum class MainTab
{
    generateAppcast,
    dmgSettings,
    applicationsURL
};

inline constexpr std::array<MainTab, 3> allMainTabs = {MainTab::generateAppcast, MainTab::dmgSettings,
                                                       MainTab::applicationsURL};

inline QString tabTitle(MainTab tab)
{
    switch (tab) {
    case MainTab::generateAppcast:
        return QStringLiteral("Generate Appcast");
    case MainTab::dmgSettings:
        return QStringLiteral("DMG Settings");
    case MainTab::applicationsURL:
        return QStringLiteral("Applications URL");
    }
    // Reached only for a value outside the enumerators, and gives an empty string.
    return {};
}

inline QString tabSymbol(MainTab tab)
{
    switch (tab) {
    case MainTab::generateAppcast:
        return QStringLiteral("doc.text.fill");
    case MainTab::dmgSettings:
        return QStringLiteral("opticaldiscdrive.fill");
    case MainTab::applicationsURL:
        return QStringLiteral("link");
    }
    return {};
}

// "generateAppcast", ... as used in object names.
inline QString tabKey(MainTab tab)
{
    switch (tab) {
    case MainTab::generateAppcast:
        return QStringLiteral("generateAppcast");
    case MainTab::dmgSettings:
        return QStringLiteral("dmgSettings");
    case MainTab::applicationsURL:
        return QStringLiteral("applicationsURL");
    }
    return {};
}

} // namespace tw
