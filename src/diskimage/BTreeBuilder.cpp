#include "BTreeBuilder.h"

#include "BigEndian.h"

namespace tw::diskimage::hfs {
namespace {

QByteArray makeNode(quint32 nodeSize, qint8 kind, quint8 height, const std::vector<QByteArray> &records)
{
    QByteArray node(qsizetype(nodeSize), '\0');
    put8(node, 8, quint8(kind));
    put8(node, 9, height);
    put16(node, 10, quint16(records.size()));
    qsizetype at = 14;
    for (size_t i = 0; i < records.size(); ++i) {
        put16(node, nodeSize - 2 * (i + 1), quint16(at));
        putBytes(node, at, records[i]);
        at += records[i].size();
    }
    put16(node, nodeSize - 2 * (records.size() + 1), quint16(at)); // start of free space
    return node;
}

// Packs records into nodes of one level, returning each node's records and first key.
std::vector<std::vector<QByteArray>> packLevel(const std::vector<QByteArray> &records, quint32 nodeSize)
{
    std::vector<std::vector<QByteArray>> nodes;
    std::vector<QByteArray> current;
    qsizetype used = 14 + 2;
    for (const QByteArray &r : records) {
        if (!current.empty() && used + r.size() + 2 > qsizetype(nodeSize)) {
            nodes.push_back(std::move(current));
            current.clear();
            used = 14 + 2;
        }
        current.push_back(r);
        used += r.size() + 2;
    }
    if (!current.empty())
        nodes.push_back(std::move(current));
    return nodes;
}

} // namespace

BuiltTree buildTree(const std::vector<Record> &records, const TreeShape &shape)
{
    BuiltTree tree;
    if (records.empty())
        return tree;
    std::vector<QByteArray> leafRecords;
    leafRecords.reserve(records.size());
    for (const Record &r : records)
        leafRecords.push_back(r.key + r.data);
    // Keys of each leaf's first record, to index it.
    auto level = packLevel(leafRecords, shape.nodeSize);
    std::vector<QByteArray> firstKeys;
    size_t recordIndex = 0;
    const quint32 firstNode = 1;
    for (size_t i = 0; i < level.size(); ++i) {
        firstKeys.push_back(records[recordIndex].key);
        recordIndex += level[i].size();
    }
    std::vector<quint32> numbers;
    for (size_t i = 0; i < level.size(); ++i) {
        QByteArray node = makeNode(shape.nodeSize, -1, 1, level[i]);
        const quint32 number = firstNode + quint32(tree.nodes.size());
        put32(node, 0, i + 1 < level.size() ? number + 1 : 0);
        put32(node, 4, i > 0 ? number - 1 : 0);
        tree.nodes.push_back(node);
        numbers.push_back(number);
    }
    tree.leafRecords = quint32(records.size());
    tree.firstLeaf = numbers.front();
    tree.lastLeaf = numbers.back();
    quint8 height = 1;
    while (numbers.size() > 1) {
        ++height;
        std::vector<QByteArray> indexRecords;
        for (size_t i = 0; i < numbers.size(); ++i) {
            QByteArray r = firstKeys[i];
            append32(r, numbers[i]);
            indexRecords.push_back(r);
        }
        auto packed = packLevel(indexRecords, shape.nodeSize);
        std::vector<QByteArray> nextKeys;
        std::vector<quint32> nextNumbers;
        size_t at = 0;
        for (size_t i = 0; i < packed.size(); ++i) {
            nextKeys.push_back(firstKeys[at]);
            at += packed[i].size();
            QByteArray node = makeNode(shape.nodeSize, 0, height, packed[i]);
            const quint32 number = firstNode + quint32(tree.nodes.size());
            put32(node, 0, i + 1 < packed.size() ? number + 1 : 0);
            put32(node, 4, i > 0 ? number - 1 : 0);
            tree.nodes.push_back(node);
            nextNumbers.push_back(number);
        }
        firstKeys = std::move(nextKeys);
        numbers = std::move(nextNumbers);
    }
    tree.depth = height;
    tree.root = numbers.front();
    return tree;
}

Result<QByteArray> treeFile(const BuiltTree &tree, const TreeShape &shape, quint64 fileBytes,
                            quint32 clumpBytes)
{
    const quint32 totalNodes = quint32(fileBytes / shape.nodeSize);
    const quint32 usedNodes = 1 + quint32(tree.nodes.size());
    const quint32 mapBits = (shape.nodeSize - 256) * 8;
    if (totalNodes > mapBits || usedNodes > totalNodes)
        return Error{QStringLiteral("the catalog is too large for this volume layout")};
    QByteArray file(qsizetype(fileBytes), '\0');
    QByteArray header(106, '\0');
    put16(header, 0, tree.depth);
    put32(header, 2, tree.root);
    put32(header, 6, tree.leafRecords);
    put32(header, 10, tree.firstLeaf);
    put32(header, 14, tree.lastLeaf);
    put16(header, 18, quint16(shape.nodeSize));
    put16(header, 20, shape.maxKeyLength);
    put32(header, 22, totalNodes);
    put32(header, 26, totalNodes - usedNodes);
    put32(header, 32, clumpBytes);
    put8(header, 36, 0);
    put8(header, 37, shape.keyCompareType);
    put32(header, 38, shape.attributes);
    QByteArray map(qsizetype(shape.nodeSize - 256), '\0');
    for (quint32 n = 0; n < usedNodes; ++n)
        map[n / 8] = char(quint8(map[n / 8]) | (0x80 >> (n % 8)));
    const QByteArray headerNode = makeNode(shape.nodeSize, 1, 0, {header, QByteArray(128, '\0'), map});
    putBytes(file, 0, headerNode);
    for (size_t i = 0; i < tree.nodes.size(); ++i)
        putBytes(file, qsizetype(i + 1) * qsizetype(shape.nodeSize), tree.nodes[i]);
    return file;
}

} // namespace tw::diskimage::hfs
