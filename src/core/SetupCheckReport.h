#pragma once

#include "platform/Result.h"

#include <QString>
#include <optional>

namespace tw {

// What the signing-setup check found in an update archive.
struct SetupCheckFindings
{
    QString expectedKey; // the publisher's public key; empty when there is none
    // The app bundle's display name and its SUPublicEDKey, or why no bundle could be read.
    Result<std::pair<QString, std::optional<QString>>> bundle = Error{};
    // The framework's report line, or nothing to say when the bundle could not be searched.
    Result<QString> framework = Error{};
};

// The line shown while the check runs.
QString setupCheckInProgress();
// The whole diagnostic report of the signing-setup check, help block included.
QString setupCheckReport(const SetupCheckFindings &findings);

} // namespace tw
