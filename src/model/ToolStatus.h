/*
 * Holds plain values with no logic of their own. Code that searches for the tools or opens an
 * alert writes here, and views read the getters after a signal. Because each setter ignores an
 * equal value, a repeated search that finds the same things raises no signals.
 */
#pragma once

#include "model/ObservableState.h"

#include <QString>
#include <QStringList>

namespace tw {

// The external tools: where the Sparkle tools and create-dmg are, whether they were found, the
// alerts that offer to find or install them, and the code-signing identities found.
// Setters compare, assign and notify: first the field's own signal, then changed().
class ToolStatus final : public ObservableState
{
    Q_OBJECT

public:
    using ObservableState::ObservableState;

    bool showingSparkleToolsAlert() const { return m_showingSparkleToolsAlert; }
    void setShowingSparkleToolsAlert(bool value)
    {
        // Setting true and then false raises two pairs of signals, so a view sees the alert both
        // open and close.
        assign(m_showingSparkleToolsAlert, value, &ToolStatus::showingSparkleToolsAlertChanged);
    }
    bool sparkleToolsFound() const { return m_sparkleToolsFound; }
    void setSparkleToolsFound(bool value)
    {
        assign(m_sparkleToolsFound, value, &ToolStatus::sparkleToolsFoundChanged);
    }
    bool showingCreateDmgAlert() const { return m_showingCreateDmgAlert; }
    void setShowingCreateDmgAlert(bool value)
    {
        assign(m_showingCreateDmgAlert, value, &ToolStatus::showingCreateDmgAlertChanged);
    }
    const QString &sparkleToolsPath() const { return m_sparkleToolsPath; }
    void setSparkleToolsPath(const QString &value)
    {
        // The path is stored exactly as given. Setting the same text again is silent, while an
        // empty string over a path notifies.
        assign(m_sparkleToolsPath, value, &ToolStatus::sparkleToolsPathChanged);
    }
    bool useSparkleTools() const { return m_useSparkleTools; }
    void setUseSparkleTools(bool value)
    {
        assign(m_useSparkleTools, value, &ToolStatus::useSparkleToolsChanged);
    }
    bool createDmgFound() const { return m_createDmgFound; }
    void setCreateDmgFound(bool value)
    {
        assign(m_createDmgFound, value, &ToolStatus::createDmgFoundChanged);
    }
    const QStringList &availableSigningIdentities() const { return m_availableSigningIdentities; }
    void setAvailableSigningIdentities(const QStringList &value)
    {
        // QStringList equality compares element by element in order, so the same identities in a
        // new order count as a change and notify.
        assign(m_availableSigningIdentities, value, &ToolStatus::availableSigningIdentitiesChanged);
    }

signals:
    void showingSparkleToolsAlertChanged();
    void sparkleToolsFoundChanged();
    void showingCreateDmgAlertChanged();
    void sparkleToolsPathChanged();
    void useSparkleToolsChanged();
    void createDmgFoundChanged();
    void availableSigningIdentitiesChanged();

private:
    bool m_showingSparkleToolsAlert = false;
    bool m_sparkleToolsFound = false;
    bool m_showingCreateDmgAlert = false;
    QString m_sparkleToolsPath;
    // Unlike the other flags this one starts true, so a new status reports the tools as in use
    // before any has been found.
    bool m_useSparkleTools = true;
    bool m_createDmgFound = false;
    QStringList m_availableSigningIdentities;
};

} // namespace tw
