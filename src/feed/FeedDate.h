#pragma once

#include <QDateTime>
#include <QStringView>
#include <optional>

namespace tw {

// A pubDate in the RFC 822 forms real feeds use: with or without weekday, two- or four-digit
// year, seconds optional, numeric zones ("+0000", "-05:00") and named ones (GMT, UT, UTC, Z,
// EST/EDT, CST/CDT, MST/MDT, PST/PDT). The weekday is not checked against the date.
std::optional<QDateTime> parseFeedDate(QStringView text);

} // namespace tw
