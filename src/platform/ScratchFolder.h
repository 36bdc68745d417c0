#pragma once

#include "Result.h"

#include <QString>

namespace tw {

// A private working folder in the user's temporary folder, named by a new UUID. It is removed
// with everything in it when its owner goes away, on every path; a failed removal is ignored.
class ScratchFolder
{
public:
    static Result<ScratchFolder> create();

    ScratchFolder(ScratchFolder &&other) noexcept;
    ScratchFolder &operator=(ScratchFolder &&other) noexcept;
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    ~ScratchFolder();

    const QString &path() const { return m_path; }
    QString filePath(const QString &name) const { return m_path + QLatin1Char('/') + name; }

private:
    explicit ScratchFolder(QString path) : m_path(std::move(path)) {}
    void removeNow();

    QString m_path;
};

} // namespace tw
