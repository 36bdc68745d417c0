/*
 * Gathers the window's busy flags and its two messages as independent values. Setting one never
 * clears or sets another, so code that starts or ends a task must reset each flag and message it
 * touched.
 */
#pragma once

#include "model/ObservableState.h"

#include <QString>
#include <optional>

namespace tw {

// What the window is busy with, and the one error or success message it shows.
// Setters compare, assign and notify: first the field's own signal, then changed().
class WorkStatus final : public ObservableState
{
    Q_OBJECT

public:
    using ObservableState::ObservableState;

    bool isProcessing() const { return m_isProcessing; }
    void setIsProcessing(bool value) { assign(m_isProcessing, value, &WorkStatus::isProcessingChanged); }
    bool isGeneratingAppcast() const { return m_isGeneratingAppcast; }
    void setIsGeneratingAppcast(bool value)
    {
        assign(m_isGeneratingAppcast, value, &WorkStatus::isGeneratingAppcastChanged);
    }
    // nullopt is the only absent value. An empty string still counts as a message and differs from
    // nullopt, so moving between them notifies.
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const std::optional<QString> &value)
    {
        assign(m_errorMessage, value, &WorkStatus::errorMessageChanged);
    }
    // Setting a success message leaves any error message in place, and the reverse.
    const std::optional<QString> &successMessage() const { return m_successMessage; }
    void setSuccessMessage(const std::optional<QString> &value)
    {
        assign(m_successMessage, value, &WorkStatus::successMessageChanged);
    }
    // This flag is separate from isProcessing; setting it does not mark the window as processing.
    bool isCreatingDMG() const { return m_isCreatingDMG; }
    void setIsCreatingDMG(bool value) { assign(m_isCreatingDMG, value, &WorkStatus::isCreatingDMGChanged); }

signals:
    void isProcessingChanged();
    void isGeneratingAppcastChanged();
    void errorMessageChanged();
    void successMessageChanged();
    void isCreatingDMGChanged();

private:
    bool m_isProcessing = false;
    bool m_isGeneratingAppcast = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_successMessage;
    bool m_isCreatingDMG = false;
};

} // namespace tw
