/*
 * Turns a feed's date text into a UTC QDateTime, or nothing when any piece fails to parse. The
 * text is split into words, and a leading weekday is dropped if present. Day, month, year, clock
 * time and an optional zone are then read in that fixed order. The zone's offset is taken away
 * from the clock time, so the result is always in UTC.
 */
#include "FeedDate.h"

#include <QDate>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <QTime>

namespace tw {

std::optional<QDateTime> parseFeedDate(QStringView text)
{
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    // Splits on runs of whitespace and commas: "Tue, 10 Jun 2003 04:00:00 GMT" becomes Tue, 10,
    // Jun, 2003, 04:00:00 and GMT.
    QStringList parts = text.toString().split(separators, Qt::SkipEmptyParts);
    static const QStringList weekdays = {QStringLiteral("mon"), QStringLiteral("tue"), QStringLiteral("wed"),
                                         QStringLiteral("thu"), QStringLiteral("fri"), QStringLiteral("sat"),
                                         QStringLiteral("sun")};
    // Only the first three letters are compared, ignoring case, so "Tuesday" is dropped too.
    if (!parts.isEmpty() && weekdays.contains(parts.first().left(3).toLower()))
        parts.removeFirst();
    // What is left must be day, month, year, time and at most one zone word; a trailing "(UTC)"
    // after "+0000" makes six parts and fails.
    if (parts.size() < 4 || parts.size() > 5)
        return std::nullopt;

    static const QStringList months = {QStringLiteral("jan"), QStringLiteral("feb"), QStringLiteral("mar"),
                                       QStringLiteral("apr"), QStringLiteral("may"), QStringLiteral("jun"),
                                       QStringLiteral("jul"), QStringLiteral("aug"), QStringLiteral("sep"),
                                       QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dec")};
    static const QStringList fullMonths = {
        QStringLiteral("january"), QStringLiteral("february"), QStringLiteral("march"),
        QStringLiteral("april"),   QStringLiteral("may"),      QStringLiteral("june"),
        QStringLiteral("july"),    QStringLiteral("august"),   QStringLiteral("september"),
        QStringLiteral("october"), QStringLiteral("november"), QStringLiteral("december")};
    // Short names are tried first, then full names, then "sept"; the index is zero-based, so
    // "sept" gives 8, September.
    const QString monthText = parts.at(1).toLower();
    qsizetype month = months.indexOf(monthText);
    if (month < 0)
        month = fullMonths.indexOf(monthText);
    if (month < 0 && monthText == QLatin1StringView("sept"))
        month = 8;

    static const QRegularExpression digits(QStringLiteral("^\\d{1,4}$"));
    const QString &dayText = parts.at(0);
    const QString &yearText = parts.at(2);
    // The day has one or two digits, and the year has exactly two or four.
    if (month < 0 || dayText.size() > 2 || !digits.match(dayText).hasMatch() ||
        !digits.match(yearText).hasMatch() || (yearText.size() != 2 && yearText.size() != 4))
        return std::nullopt;
    int year = yearText.toInt();
    // Two-digit years pivot at 50: "49" becomes 2049 and "50" becomes 1950.
    if (yearText.size() == 2)
        year += year < 50 ? 2000 : 1900;
    // An impossible day such as 31 Feb gives an invalid date, which is rejected only after the
    // time is read.
    const QDate date(year, int(month) + 1, dayText.toInt());

    // Seconds are optional: "4:05" has an empty third capture, toInt gives 0, and the time is
    // 04:05:00.
    static const QRegularExpression clock(QStringLiteral("^(\\d{1,2}):(\\d{2})(?::(\\d{2}))?$"));
    const auto time = clock.match(parts.at(3));
    if (!time.hasMatch())
        return std::nullopt;
    const QTime timeOfDay(time.captured(1).toInt(), time.captured(2).toInt(), time.captured(3).toInt());
    if (!date.isValid() || !timeOfDay.isValid())
        return std::nullopt;

    int offsetMinutes = 0; // a date without a zone is read as UTC, as most readers do
    if (parts.size() == 5) {
        // Uppercased so that "gmt" or "z" also match the table.
        const QString zone = parts.at(4).toUpper();
        // The colon is optional, so "+0530" and "+05:30" give the same 330 minutes.
        static const QRegularExpression numeric(QStringLiteral("^([+-])(\\d{2}):?(\\d{2})$"));
        static const QHash<QString, int> named = {
            {QStringLiteral("GMT"), 0},       {QStringLiteral("UT"), 0},
            {QStringLiteral("UTC"), 0},       {QStringLiteral("Z"), 0},
            {QStringLiteral("EST"), -5 * 60}, {QStringLiteral("EDT"), -4 * 60},
            {QStringLiteral("CST"), -6 * 60}, {QStringLiteral("CDT"), -5 * 60},
            {QStringLiteral("MST"), -7 * 60}, {QStringLiteral("MDT"), -6 * 60},
            {QStringLiteral("PST"), -8 * 60}, {QStringLiteral("PDT"), -7 * 60}};
        if (const auto match = numeric.match(zone); match.hasMatch()) {
            const int hours = match.captured(2).toInt();
            const int minutes = match.captured(3).toInt();
            if (hours > 23 || minutes > 59)
                return std::nullopt;
            offsetMinutes = (hours * 60 + minutes) * (match.captured(1) == QLatin1String("-") ? -1 : 1);
        } else if (named.contains(zone)) {
            offsetMinutes = named.value(zone);
        } else {
            return std::nullopt;
        }
    }
    // For "10:00 -0500" the offset is -300 minutes, addSecs gets +18000, and the result is 15:00
    // UTC.
    return QDateTime(date, timeOfDay, Qt::UTC).addSecs(-qint64(offsetMinutes) * 60);
}

} // namespace tw
