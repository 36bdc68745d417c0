#pragma once

#include <QByteArray>
#include <QString>

namespace tw::test {

// Writes an executable shell script `folder/name` with the given body (after "#!/bin/sh")
// and returns its path. Fake tools let tests choose a program's output and exit status.
QString writeFakeTool(const QString &folder, const QString &name, const QString &body);

// Writes a plain file with the given bytes; creates the folders on the way.
QString writeFile(const QString &path, const QByteArray &bytes);
// A file's bytes; empty when it cannot be read.
QByteArray readFile(const QString &path);

} // namespace tw::test
