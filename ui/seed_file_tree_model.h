#pragma once

#include "core/torrent_info.h"

#include <QAbstractItemModel>

#include <cstdint>
#include <string>
#include <vector>

namespace farrowlind {

// The files of a seed as a tree of folders, each node with its size (a folder's is the sum of
// what it holds). Names stay GBK until the view paints them, so that a seed of many thousands of
// files shows at once.
class SeedFileTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit SeedFileTreeModel(QObject* parent = nullptr);

    void setFiles(const std::vector<TorrentFile>& files);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // "1.5 MB"; below one KB the bytes themselves.
    static QString sizeText(std::uint64_t bytes);

private:
    struct Node {
        std::string name;                    // GBK
        std::uint64_t size = 0;
        std::uint32_t parent = 0;
        std::uint32_t row = 0;               // its place among its parent's children
        std::vector<std::uint32_t> children;
    };
    static constexpr std::uint32_t root = 0;

    std::uint32_t nodeOf(const QModelIndex& index) const;

    std::vector<Node> nodes_;                // nodes_[root] holds the top level
};

} // namespace farrowlind
