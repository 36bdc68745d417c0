#pragma once

#include <QString>

namespace tw::cli {

// Text from the update (names, versions, file names) may carry control characters; printed raw
// they would move the cursor, recolour or rewrite the terminal. Every control character except
// line feed and tab is shown as an escape instead ("\x1b", "\u009b").
QString escapedForTerminal(const QString &text);

// One line (a line feed is added) on standard output or standard error, escaped as above.
void printLine(const QString &text);
void printErrorLine(const QString &text);

} // namespace tw::cli
