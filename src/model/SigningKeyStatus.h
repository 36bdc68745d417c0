#pragma once

#include "model/ObservableState.h"

#include <QString>

namespace tw {

// The publisher's EdDSA keys as the newest key check found them.
// Setters compare, assign and notify: first the field's own signal, then changed().
class SigningKeyStatus final : public ObservableState
{
    Q_OBJECT

public:
    using ObservableState::ObservableState;

    // What eddsaPublicKey() holds when the keyring has the publisher's keys but generate_keys
    // could not print the public one.
    static QString keysOnlyInKeyring() { return QStringLiteral("Keys found in keychain"); }
    // A public key there is to show and copy.
    bool hasShowablePublicKey() const
    {
        return !m_eddsaPublicKey.isEmpty() && m_eddsaPublicKey != keysOnlyInKeyring();
    }

    const QString &eddsaPublicKey() const { return m_eddsaPublicKey; }
    void setEddsaPublicKey(const QString &value)
    {
        assign(m_eddsaPublicKey, value, &SigningKeyStatus::eddsaPublicKeyChanged);
    }
    const QString &keyVerificationStatus() const { return m_keyVerificationStatus; }
    void setKeyVerificationStatus(const QString &value)
    {
        assign(m_keyVerificationStatus, value, &SigningKeyStatus::keyVerificationStatusChanged);
    }
    bool eddsaKeysConfigured() const { return m_eddsaKeysConfigured; }
    void setEddsaKeysConfigured(bool value)
    {
        assign(m_eddsaKeysConfigured, value, &SigningKeyStatus::eddsaKeysConfiguredChanged);
    }
    bool isGeneratingKeys() const { return m_isGeneratingKeys; }
    void setIsGeneratingKeys(bool value)
    {
        assign(m_isGeneratingKeys, value, &SigningKeyStatus::isGeneratingKeysChanged);
    }

signals:
    void eddsaPublicKeyChanged();
    void keyVerificationStatusChanged();
    void eddsaKeysConfiguredChanged();
    void isGeneratingKeysChanged();

private:
    QString m_eddsaPublicKey;
    QString m_keyVerificationStatus;
    bool m_eddsaKeysConfigured = false;
    bool m_isGeneratingKeys = false;
};

} // namespace tw
