/*
 * Builds a tree of folders and files from each file's slash-separated path and serves it to Qt
 * views. The nodes live in one flat vector whose entry 0 is the invisible root. Each QModelIndex
 * carries its node's place in that vector as its internal id, so index() steps down through a
 * parent's children and parent() climbs back through the node's stored parent and row. A file's
 * size is added to every node on its path as it is walked, so a folder's size is the sum of what
 * it holds. setFiles rebuilds everything inside one model reset.
 */
#include "ui/seed_file_tree_model.h"

#include "ui/gbk_codec.h"

#include <string_view>
#include <unordered_map>

namespace farrowlind {
namespace {

enum Column { NameColumn, SizeColumn, ColumnCount };

} // namespace

SeedFileTreeModel::SeedFileTreeModel(QObject* parent)
    : QAbstractItemModel(parent)
    , nodes_(1)
{
}

void SeedFileTreeModel::setFiles(const std::vector<TorrentFile>& files)
{
    beginResetModel();
    // Only a fresh root is kept, so node numbers and rows start over for the new files.
    nodes_.assign(1, Node());
    // Folders met so far, by their parent and name, so that each path is walked once.
    std::unordered_map<std::string, std::uint32_t> folders;
    for (const TorrentFile& file : files) {
        std::uint32_t at = root;
        std::string_view rest = file.path;
        while (true) {
            const std::size_t slash = rest.find('/');
            const std::string_view part = rest.substr(0, slash);
            std::uint32_t child = 0;
            std::string key;
            // Only a part followed by a slash is a folder and is looked up. The last part is a
            // file and always gets a new node, even when its name repeats.
            if (slash != std::string_view::npos) {
                key = std::to_string(at) + '/' + std::string(part);
                if (const auto found = folders.find(key); found != folders.end())
                    child = found->second;
            }
            // Zero means not found, since the root is never anyone's child. For example, for
            // "a/b.txt" of 10 bytes, node 1 "a" and node 2 "b.txt" are made, each sized 10. Then
            // "a/c" of 5 bytes finds "0/a" as node 1, which grows to 15, and adds node 3.
            if (child == 0) {
                child = static_cast<std::uint32_t>(nodes_.size());
                Node node;
                node.name = part;
                node.parent = at;
                node.row = static_cast<std::uint32_t>(nodes_[at].children.size());
                nodes_.push_back(std::move(node));
                nodes_[at].children.push_back(child);
                if (!key.empty())
                    folders.emplace(std::move(key), child);
            }
            nodes_[child].size += file.size;
            if (slash == std::string_view::npos)
                break;
            at = child;
            rest.remove_prefix(slash + 1);
        }
    }
    endResetModel();
}

std::uint32_t SeedFileTreeModel::nodeOf(const QModelIndex& index) const
{
    // An invalid index stands for the root.
    return index.isValid() ? static_cast<std::uint32_t>(index.internalId()) : root;
}

QModelIndex SeedFileTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    const Node& node = nodes_[nodeOf(parent)];
    if (row < 0 || column < 0 || column >= ColumnCount || row >= static_cast<int>(node.children.size()))
        return {};
    return createIndex(row, column, static_cast<quintptr>(node.children[static_cast<std::size_t>(row)]));
}

QModelIndex SeedFileTreeModel::parent(const QModelIndex& child) const
{
    const std::uint32_t at = nodeOf(child);
    // Top-level nodes answer with an invalid parent, because the root is the view's invisible root
    // and has no index of its own.
    if (at == root || nodes_[at].parent == root)
        return {};
    const std::uint32_t up = nodes_[at].parent;
    return createIndex(static_cast<int>(nodes_[up].row), 0, static_cast<quintptr>(up));
}

int SeedFileTreeModel::rowCount(const QModelIndex& parent) const
{
    // Only the name column has children, so the tree expands from the first column.
    if (parent.isValid() && parent.column() != NameColumn)
        return 0;
    return static_cast<int>(nodes_[nodeOf(parent)].children.size());
}

int SeedFileTreeModel::columnCount(const QModelIndex&) const
{
    return ColumnCount;
}

QVariant SeedFileTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const Node& node = nodes_[nodeOf(index)];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return index.column() == NameColumn ? fromGbk(node.name) : sizeText(node.size);
    if (role == Qt::ToolTipRole && index.column() == SizeColumn)
        return QStringLiteral("%L1 字节").arg(node.size);
    if (role == Qt::TextAlignmentRole && index.column() == SizeColumn)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant SeedFileTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == NameColumn ? QStringLiteral("文件") : QStringLiteral("大小");
}

QString SeedFileTreeModel::sizeText(std::uint64_t bytes)
{
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
    if (bytes < 1024)
        return QStringLiteral("%1 字节").arg(bytes);
    // For example, 1536 bytes gives 1.5 and stays at KB, so the result is "1.5 KB".
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // The loop stops at PB, so still larger sizes show as many thousands of PB.
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

} // namespace farrowlind
