/*
 * Compares version texts by splitting each into typed parts, padding the shorter leading numeric
 * group, and then walking both part lists in step. split produces the parts and balance aligns
 * "1.1" with "1.0.0". compareVersions then decides at the first part that differs or, when one
 * list runs out, by the kind of part that follows. The helpers classify characters and parse
 * numbers without overflow.
 */
#include "VersionComparator.h"

#include <QList>
#include <limits>

namespace tw {
namespace {

// Period, Punctuation and Space all count as separators. split stops at a Dash, so a part of type
// Dash only arises when the text starts with "-".
enum class PartType
{
    Number,
    Letters,
    Period,
    Punctuation,
    Space,
    Dash
};

PartType typeOf(QChar c)
{
    if (c == QLatin1Char('.'))
        return PartType::Period;
    if (c == QLatin1Char('-'))
        return PartType::Dash;
    if (c.isDigit())
        return PartType::Number;
    if (c.isSpace())
        return PartType::Space;
    if (c.isPunct())
        return PartType::Punctuation;
    // Whatever is not classified above counts as Letters, including non-ASCII letters and symbols
    // such as "+", which is not punctuation.
    return PartType::Letters;
}

bool isSeparator(PartType type)
{
    return type == PartType::Period || type == PartType::Punctuation || type == PartType::Space;
}

// A part's type is the type of its first character.
PartType typeOf(const QString &part)
{
    // split never produces empty parts, and front() requires a non-empty string.
    return typeOf(part.front());
}

QList<QString> split(const QString &version)
{
    QList<QString> parts;
    if (version.isEmpty())
        return parts;
    QString current(version.front());
    PartType previous = typeOf(version.front());
    for (qsizetype i = 1; i < version.size(); ++i) {
        const QChar c = version.at(i);
        const PartType type = typeOf(c);
        if (type == PartType::Dash)
            break; // "1.2-beta" and "1.2" are the same version
        // Each separator becomes its own part, so ".." gives two parts, while same-type runs stay
        // joined: "1.10b2" gives 1, ., 10, b, 2.
        if (type != previous || isSeparator(previous)) {
            parts.append(current);
            current = QString(c);
        } else {
            current += c;
        }
        previous = type;
    }
    parts.append(current);
    return parts;
}

qsizetype leadingNumbersAndPeriods(const QList<QString> &parts)
{
    qsizetype count = 0;
    for (const QString &part : parts) {
        const PartType type = typeOf(part);
        if (type != PartType::Number && type != PartType::Period)
            break;
        ++count;
    }
    return count;
}

// Gives the shorter leading number group the longer one's shape, with zeros: "1.1" against
// "1.0.0" becomes "1.1.0".
void balance(QList<QString> &a, QList<QString> &b)
{
    const qsizetype countA = leadingNumbersAndPeriods(a);
    const qsizetype countB = leadingNumbersAndPeriods(b);
    QList<QString> &shorter = countA < countB ? a : b;
    const QList<QString> &longer = countA < countB ? b : a;
    // Each inserted part copies the longer list's type at the same index. For example,
    // ["1",".","1"] against ["1",".","0",".","0"] gains "." at index 3 and "0" at index 4.
    for (qsizetype i = std::min(countA, countB); i < std::max(countA, countB); ++i)
        shorter.insert(i,
                       typeOf(longer.at(i)) == PartType::Period ? QStringLiteral(".") : QStringLiteral("0"));
}

// The part's decimal value; a value too large for 64 bits counts as the largest one.
qint64 numberValue(const QString &part)
{
    qint64 value = 0;
    for (const QChar c : part) {
        const int digit = c.digitValue();
        if (digit < 0)
            break;
        // The check happens before multiplying, so value * 10 + digit can never exceed the qint64
        // maximum.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::numeric_limits<qint64>::max();
        value = value * 10 + digit;
    }
    return value;
}

int sign(qint64 value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

} // namespace

int compareVersions(const QString &a, const QString &b)
{
    QList<QString> partsA = split(a);
    QList<QString> partsB = split(b);
    balance(partsA, partsB);

    const qsizetype common = std::min(partsA.size(), partsB.size());
    for (qsizetype i = 0; i < common; ++i) {
        const QString &partA = partsA.at(i);
        const QString &partB = partsB.at(i);
        const PartType typeA = typeOf(partA);
        const PartType typeB = typeOf(partB);
        // Two different separators, such as "." and " ", count as equal and the walk continues.
        const bool sameKind = typeA == typeB || (isSeparator(typeA) && isSeparator(typeB));
        if (sameKind) {
            if (typeA == PartType::Number) {
                const qint64 valueA = numberValue(partA);
                const qint64 valueB = numberValue(partB);
                if (valueA != valueB)
                    return valueA < valueB ? -1 : 1;
            } else if (typeA == PartType::Letters) {
                // Letter runs compare case-sensitively by UTF-16 code unit, so "B" sorts before
                // "a".
                if (const int order = partA.compare(partB); order != 0)
                    return sign(order);
            }
            continue;
        }
        // Anything beats letters ("1.0" is newer than "1.0b"), and a number beats a separator.
        if (typeB == PartType::Letters)
            return 1;
        if (typeA == PartType::Letters)
            return -1;
        // Only a number against a separator remains, and the number side is newer.
        return typeA == PartType::Number ? 1 : -1;
    }
    if (partsA.size() == partsB.size())
        return 0;
    // Equal as far as both go: extra letters make a pre-release, extra numbers a later version.
    const bool aIsLonger = partsA.size() > partsB.size();
    // For "1.1b1" against "1.1", the first has the extra part "b", which is Letters, so
    // extraMakesNewer is false and the result is -1.
    const QString &extra = aIsLonger ? partsA.at(common) : partsB.at(common);
    const bool extraMakesNewer = typeOf(extra) != PartType::Letters;
    return (aIsLonger == extraMakesNewer) ? 1 : -1;
}

} // namespace tw
