#pragma once

#include "model/ObservableState.h"

#include <QString>
#include <optional>

namespace tw {

// The signature and upload checks: whether one is running, and the newest report.
// Setters compare, assign and notify: first the field's own signal, then changed().
class VerificationState final : public ObservableState
{
    Q_OBJECT

public:
    using ObservableState::ObservableState;

    bool isVerifying() const { return m_isVerifying; }
    void setIsVerifying(bool value) { assign(m_isVerifying, value, &VerificationState::isVerifyingChanged); }
    const std::optional<QString> &verificationResult() const { return m_verificationResult; }
    void setVerificationResult(const std::optional<QString> &value)
    {
        assign(m_verificationResult, value, &VerificationState::verificationResultChanged);
    }

signals:
    void isVerifyingChanged();
    void verificationResultChanged();

private:
    bool m_isVerifying = false;
    std::optional<QString> m_verificationResult;
};

} // namespace tw
