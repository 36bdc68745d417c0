#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QStringList>
#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

namespace tw::diskimage {

// What a path walk needs to know of an item it passes: a folder to go into, a link to follow
// (its target), or anything else.
struct PathStep
{
    enum class Kind
    {
        Folder,
        Link,
        Other
    };
    Kind kind = Kind::Other;
    QByteArray linkTarget;
};

// The item at `path` ('/'-separated) below a top folder, following relative symbolic links as
// long as they stay below it: nothing when an item is missing or the walk would leave the top.
// `child(folder, name)` looks a name up in `folder` (nullptr for the top folder); `step` says
// what an item is. Works for any volume's item handle, copyable or move-only.
template <typename Item>
Result<std::optional<Item>> walkBelow(
    const QString &path,
    const std::type_identity_t<std::function<Result<std::optional<Item>>(const Item *, const QString &)>>
        &child,
    const std::type_identity_t<std::function<Result<PathStep>(const Item &)>> &step)
{
    constexpr int maxLinks = 16;
    QStringList left = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    std::vector<Item> folders; // below the top, outermost first
    int links = 0;
    while (!left.isEmpty()) {
        const QString part = left.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (folders.empty())
                return std::optional<Item>{};
            folders.pop_back();
            continue;
        }
        auto found = child(folders.empty() ? nullptr : &folders.back(), part);
        if (!found)
            return found.error();
        if (!found.value())
            return std::optional<Item>{};
        auto kind = step(*found.value());
        if (!kind)
            return kind.error();
        if (kind->kind == PathStep::Kind::Link) {
            if (++links > maxLinks)
                return Error{QStringLiteral("too many symbolic links in ") + path};
            if (kind->linkTarget.startsWith('/'))
                return std::optional<Item>{};
            left = QString::fromUtf8(kind->linkTarget).split(QLatin1Char('/'), Qt::SkipEmptyParts) + left;
            continue;
        }
        if (left.isEmpty())
            return std::move(found).value();
        if (kind->kind != PathStep::Kind::Folder)
            return std::optional<Item>{};
        folders.push_back(std::move(*std::move(found).value()));
    }
    return std::optional<Item>{}; // the path named the top folder itself
}

} // namespace tw::diskimage
