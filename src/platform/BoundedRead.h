#pragma once

#include "Result.h"

#include <QByteArray>
#include <QString>

class QIODevice;

namespace tw {

// Every file Tarnwick reads whole goes through here, with a limit that says how large such a
// file can sensibly be: a damaged or hostile file is refused at the limit instead of filling the
// memory. The limits themselves are named where their files are understood.

// Why a read was refused.
enum class ReadProblem
{
    None,
    CannotOpen, // missing, a folder, no permission
    NotRegular, // FileKind::RegularOnly and it is a device, pipe or socket
    TooLarge,   // larger than the limit; nothing beyond it was read
    ReadFailed, // the device failed while reading
};

struct BoundedRead
{
    QByteArray bytes;
    ReadProblem problem = ReadProblem::None;
    // Why it was refused, as the end of a sentence about the file: "it is larger than 8 MB",
    // "No such file or directory". Empty when the read succeeded.
    QString reason;

    bool ok() const { return problem == ReadProblem::None; }
};

// What a path may name.
enum class FileKind
{
    Any,         // devices and pipes too (a script's "<(...)"), read up to the limit
    RegularOnly, // anything else is refused without blocking (a FIFO put where a file belongs)
};

// The whole file at `path`, or why not: at most `maxBytes` are read.
BoundedRead readFile(const QString &path, qint64 maxBytes, FileKind kind = FileKind::Any);

// What is left of an open device (a file, a process's output), at most `maxBytes`.
BoundedRead readDevice(QIODevice &device, qint64 maxBytes);

// "Cannot read PATH: REASON." for messages that name the file.
QString cannotReadMessage(const QString &path, const BoundedRead &read);

// The limit as people read it: "8 MB", "512 KB".
QString sizeLimitText(qint64 bytes);

} // namespace tw
