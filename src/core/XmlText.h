#pragma once

#include <QString>

namespace tw {

// "&", "<", ">" in that order; quotes stay.
QString xmlEscaped(const QString &text);
// As xmlEscaped, then the double quote; apostrophes stay.
QString xmlAttributeEscaped(const QString &text);
// Splits every "]]>" so the text can sit inside one CDATA section.
QString cdataSafe(const QString &text);
// Drops the characters XML 1.0 does not allow anywhere in a document (controls other than
// tab, line feed and carriage return, unpaired surrogates, U+FFFE and U+FFFF).
QString withoutXmlForbiddenCharacters(const QString &text);

} // namespace tw
