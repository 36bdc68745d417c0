#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <vector>

// The B-trees of an HFS+ volume (catalog, extents, attributes), built bottom-up from records
// already in key order: full leaves, index levels above them, the header node with its map.
namespace tw::diskimage::hfs {

struct Record
{
    QByteArray key; // with its length prefix
    QByteArray data;
};

struct TreeShape
{
    quint32 nodeSize;
    quint16 maxKeyLength;
    quint32 attributes;
    quint8 keyCompareType;
};

struct BuiltTree
{
    std::vector<QByteArray> nodes; // node 1 onwards
    quint16 depth = 0;
    quint32 root = 0;
    quint32 leafRecords = 0;
    quint32 firstLeaf = 0;
    quint32 lastLeaf = 0;
};

BuiltTree buildTree(const std::vector<Record> &records, const TreeShape &shape);

// The whole B-tree file: header node, built nodes, free nodes up to `fileBytes`.
Result<QByteArray> treeFile(const BuiltTree &tree, const TreeShape &shape, quint64 fileBytes,
                            quint32 clumpBytes);

} // namespace tw::diskimage::hfs
