#pragma once

#include "platform/Result.h"

#include <QString>
#include <optional>

namespace tw {

// Capture group 1 of the first sparkle:edSignature="…" in the text, if any.
std::optional<QString> edSignatureAttribute(const QString &text);

// What a signing tool printed, reduced to the signature: the attribute's value when there is
// one, else the whole (already trimmed) output.
QString extractedEdSignature(const QString &trimmedOutput);

// Accepts only standard base64 with padding and nothing else (no line breaks or blanks) that
// decodes to exactly 64 bytes; returns the candidate unchanged. The error carries the text
// shown to the user.
Result<QString> validatedSignature(const QString &candidate);

// The public key in generate_keys' output: on the first line holding "SUPublicEDKey" that has an
// "=", the text between the first and second "=", trimmed, without double quotes; else the
// first run of 40 or more base64 characters anywhere in the output.
std::optional<QString> publicKeyFromGenerateKeysOutput(const QString &output);

} // namespace tw
