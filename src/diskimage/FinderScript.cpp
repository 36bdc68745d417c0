/*
 * Builds the Finder AppleScript that lays out a disk window and reads its values back from such a
 * script. The script is a fixed run of text pieces with one value between each pair: text() joins
 * them, escaping string values, and parse() walks a Cursor through the same pieces in the same
 * order, reading each value in turn and then requiring the end of the text. The window size
 * appears twice and the Applications icon's x is derived from the width, so parse also refuses a
 * script whose repeated values disagree.
 */
#include "FinderScript.h"

namespace tw::diskimage {
namespace {

// Pieces in script order; piece5 serves both bounds statements, and parse and text must keep the
// same sequence.
const QString piece1 = QStringLiteral("tell application \"Finder\"\n    tell disk \"");
const QString piece3 = QStringLiteral(
    "\"\n        open\n        delay 1\n        set current view of container window to icon view\n"
    "        set toolbar visible of container window to ");
const QString piece3b = QStringLiteral("\n        set statusbar visible of container window to ");
const QString piece3c = QStringLiteral("\n        set sidebar width of container window to 0\n"
                                       "        set the bounds of container window to {400, 100, 400 + ");
const QString piece5 = QStringLiteral(", 100 + ");
const QString piece7 = QStringLiteral(
    "}\n        set theViewOptions to the icon view options of container window\n"
    "        set arrangement of theViewOptions to not arranged\n        set icon size of theViewOptions to ");
const QString piece9 = QStringLiteral("\n        set background picture of theViewOptions to POSIX file \"");
const QString piece12 = QStringLiteral("\"\n        set position of item \"");
const QString piece15 =
    QStringLiteral("\" of container window to {160, 190}\n"
                   "        set position of item \"Applications\" of container window to {");
const QString piece17 =
    QStringLiteral(", 190}\n        close\n        open\n        set sidebar width of container window to 0\n"
                   "        set the bounds of container window to {400, 100, 400 + ");
const QString piece21 = QStringLiteral("}\n        update without registering applications\n        delay "
                                       "2\n        close\n    end tell\nend tell");

QString escaped(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return out;
}

class Cursor
{
public:
    explicit Cursor(const QString &text) : m_text(text) {}

    // Matches only at the current position, with no whitespace skipped; the position moves only on
    // a match.
    bool literal(const QString &piece)
    {
        if (!QStringView(m_text).mid(m_at).startsWith(piece))
            return false;
        m_at += piece.size();
        return true;
    }

    // An escaped string up to (not including) its closing unescaped quote.
    bool quoted(QString *out)
    {
        out->clear();
        while (m_at < m_text.size()) {
            const QChar c = m_text.at(m_at);
            if (c == QLatin1Char('"'))
                return true;
            if (c == QLatin1Char('\\')) {
                if (m_at + 1 >= m_text.size())
                    return false;
                const QChar next = m_text.at(m_at + 1);
                if (next != QLatin1Char('\\') && next != QLatin1Char('"'))
                    return false;
                *out += next;
                m_at += 2;
                continue;
            }
            *out += c;
            ++m_at;
        }
        return false;
    }

    bool number(int *out)
    {
        // An optional '-' and then ASCII digits only, since isDigit also accepts other scripts'
        // digits. At most nine digits keeps toInt within int; a lone '-' has no digits and fails.
        qsizetype end = m_at;
        if (end < m_text.size() && m_text.at(end) == QLatin1Char('-'))
            ++end;
        const qsizetype digits = end;
        while (end < m_text.size() && m_text.at(end).isDigit() && m_text.at(end).unicode() < 128)
            ++end;
        if (end == digits || end - digits > 9)
            return false;
        *out = m_text.mid(m_at, end - m_at).toInt();
        m_at = end;
        return true;
    }

    bool boolean(bool *out)
    {
        if (literal(QStringLiteral("true")))
            *out = true;
        else if (literal(QStringLiteral("false")))
            *out = false;
        else
            return false;
        return true;
    }

    bool atEnd() const { return m_at == m_text.size(); }

private:
    // A reference, so the text must outlive the Cursor; in parse the script argument does.
    const QString &m_text;
    qsizetype m_at = 0;
};

} // namespace

Result<FinderScript> FinderScript::parse(const QString &script)
{
    FinderScript s;
    Cursor c(script);
    int linkX = 0, width2 = 0, height2 = 0;
    // The && chain stops at the first mismatch, and atEnd refuses trailing text.
    const bool ok = c.literal(piece1) && c.quoted(&s.diskName) && c.literal(piece3) &&
                    c.boolean(&s.toolbarVisible) && c.literal(piece3b) && c.boolean(&s.statusBarVisible) &&
                    c.literal(piece3c) && c.number(&s.width) && c.literal(piece5) && c.number(&s.height) &&
                    c.literal(piece7) && c.number(&s.iconSize) && c.literal(piece9) &&
                    c.quoted(&s.backgroundPath) && c.literal(piece12) && c.quoted(&s.appName) &&
                    c.literal(piece15) && c.number(&linkX) && c.literal(piece17) && c.number(&width2) &&
                    c.literal(piece5) && c.number(&height2) && c.literal(piece21) && c.atEnd();
    if (!ok)
        return Error{QStringLiteral("not the disk layout script")};
    // With width 640 and height 400, the Applications x must be 480 and the second bounds must
    // repeat 640 and 400.
    if (linkX != s.width - 160 || width2 != s.width || height2 != s.height)
        return Error{QStringLiteral("the script's window sizes disagree")};
    return s;
}

QString FinderScript::text() const
{
    const auto word = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    // Applications sits 160 in from the right edge, so width 640 gives x 480, matching the check
    // in parse.
    return piece1 + escaped(diskName) + piece3 + word(toolbarVisible) + piece3b + word(statusBarVisible) +
           piece3c + QString::number(width) + piece5 + QString::number(height) + piece7 +
           QString::number(iconSize) + piece9 + escaped(backgroundPath) + piece12 + escaped(appName) +
           piece15 + QString::number(width - 160) + piece17 + QString::number(width) + piece5 +
           QString::number(height) + piece21;
}

} // namespace tw::diskimage
