#include "ui/seed_list_model.h"

#include "ui/gbk_codec.h"

#include <array>

namespace farrowlind {
namespace {

struct Column {
    const char* title;
    int width;
    GbkText SeedEntry::*field;
};

const std::array<Column, 6> columns = {{
    {"ID", 30, &SeedEntry::id},
    {"上传者", 80, &SeedEntry::username},
    {"文件名", 150, &SeedEntry::title},   // shows the title, not the file's name
    {"大小", 80, &SeedEntry::dx},
    {"上传日期", 150, &SeedEntry::time},
    {"下载次数", 80, &SeedEntry::donlowd},
}};

constexpr int columnCountValue = static_cast<int>(columns.size());

} // namespace

int SeedListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(seeds_.size());
}

int SeedListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columnCountValue;
}

QVariant SeedListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCountValue)
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    return fromGbk(seed(index.row()).*columns[static_cast<std::size_t>(index.column())].field);
}

QVariant SeedListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCountValue)
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    return QString::fromUtf8(columns[static_cast<std::size_t>(section)].title);
}

int SeedListModel::columnWidth(int column)
{
    return columns[static_cast<std::size_t>(column)].width;
}

void SeedListModel::setSeeds(std::vector<SeedEntry> seeds)
{
    beginResetModel();
    seeds_ = std::move(seeds);
    endResetModel();
}

void SeedListModel::clear()
{
    setSeeds({});
}

void SeedListModel::removeSeed(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    beginRemoveRows({}, row, row);
    seeds_.erase(seeds_.begin() + row);
    endRemoveRows();
}

} // namespace farrowlind
