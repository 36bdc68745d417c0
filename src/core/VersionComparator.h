#pragma once

#include <QString>

namespace tw {

// Orders two version texts the way Sparkle orders its appcast items: the text is split into runs
// of digits, runs of other characters, and single separators (".", white space, punctuation);
// anything from a "-" after the first character on is ignored. Numbers compare by value, letter
// runs as text, and all separators are alike. Leading number groups are padded with ".0" so that
// "1.0" equals "1.0.0". A letter run after the common part makes a version older ("1.1b1" is
// before "1.1"); a number makes it newer ("1.1" is before "1.1.1").
// Returns a negative number when `a` is older than `b`, 0 when equal, positive when newer.
int compareVersions(const QString &a, const QString &b);

} // namespace tw
