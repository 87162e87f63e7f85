/*
 * Shows the store's rows through shown_, a list of store row numbers in display order, which
 * setFindText narrows through SeedFilter and removeSeed shortens. Removed rows are marked per
 * store row and dropped again from every full filtering. Cell texts are converted from GBK only
 * when a view asks. They are kept in painted_, keyed by store row and column, which each new
 * listing empties. Every view row passes through storeRow before it reaches the store.
 */
#include "ui/seed_list_model.h"

#include "core/seed_filter.h"
#include "ui/gbk_codec.h"

#include <array>
#include <string>

namespace farrowlind {
namespace {

struct Column {
    const char* title;
    int width;
    SeedColumn field;
};

// The order of this table is the order of the view's columns, and width is what columnWidth hands
// out.
const std::array<Column, seedColumnCount> columns = {{
    {"ID", 30, SeedColumn::Id},
    {"上传者", 80, SeedColumn::Username},
    {"文件名", 150, SeedColumn::Title},   // shows the title, not the file's name
    {"大小", 80, SeedColumn::Dx},
    {"上传日期", 150, SeedColumn::Time},
    {"下载次数", 80, SeedColumn::Donlowd},
}};

constexpr int columnCountValue = static_cast<int>(columns.size());

// A screenful of cells many times over; beyond it the texts are converted afresh.
constexpr std::size_t paintedCellsKept = 1024;

} // namespace

int SeedListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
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
    return cellText(storeRow(index.row()), index.column());
}

QString SeedListModel::cellText(std::uint32_t row, int column) const
{
    // The key is unique per store cell. With six columns, store row 7 and column 2 give 7*6+2 =
    // 44.
    const std::uint64_t key = std::uint64_t{row} * seedColumnCount + static_cast<std::uint64_t>(column);
    if (const auto found = painted_.find(key); found != painted_.end())
        return found->second;
    // The cache is emptied whole once full, which bounds its size without tracking which cell was
    // painted last.
    if (painted_.size() >= paintedCellsKept)
        painted_.clear();
    const std::string_view bytes = seeds_.field(row, columns[static_cast<std::size_t>(column)].field);
    return painted_.emplace(key, fromGbk(GbkText(bytes))).first->second;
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
    // column must be from 0 to one less than the column count.
    return columns[static_cast<std::size_t>(column)].width;
}

void SeedListModel::setSeeds(SeedRows seeds)
{
    seeds_ = std::move(seeds);
    // The cached texts are keyed by rows of the old store, so they must go before the new rows are
    // shown.
    painted_.clear();
    hidden_.clear();
    hiddenCount_ = 0;
    // A new listing is searched in full with the find text already set.
    showMatches(false);
}

void SeedListModel::clear()
{
    setSeeds({});
}

SeedRows SeedListModel::takeSeeds()
{
    SeedRows taken = std::move(seeds_);
    // clear resets shown_ and hidden_ as well, so no row number points into the rows handed over.
    clear();
    return taken;
}

void SeedListModel::setFindText(const QString& text)
{
    std::optional<GbkText> bytes = toGbk(text);
    // The same text, two nullopt values included, leaves the shown rows as they are.
    if (bytes == findText_)
        return;
    // A row that holds the longer text holds its start too: only the rows shown can match.
    const bool refine = bytes && findText_ && bytes->starts_with(*findText_);
    findText_ = std::move(bytes);
    showMatches(refine);
}

void SeedListModel::showMatches(bool refine)
{
    std::vector<std::uint32_t> matches;
    // A nullopt find text leaves no matches, so no row is shown.
    if (findText_) {
        const SeedFilter filter(*findText_);
        matches = refine ? filter.find(seeds_, shown_) : filter.find(seeds_);
    }
    // A refined search starts from shown_, which already lacks removed rows, so only a full search
    // has to drop them.
    if (!refine && hiddenCount_ > 0)
        std::erase_if(matches, [this](std::uint32_t row) { return hidden_[row]; });
    beginResetModel();
    shown_ = std::move(matches);
    endResetModel();
}

void SeedListModel::removeSeed(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    // hidden_ gets one entry per store row only at the first removal. Until then hiddenCount_ is
    // 0, so it is never indexed while empty.
    if (hidden_.empty())
        hidden_.resize(seeds_.size());
    hidden_[storeRow(row)] = true;
    ++hiddenCount_;
    // This is reported as one removed row rather than a reset, so the view keeps its scroll place
    // and selection.
    beginRemoveRows({}, row, row);
    shown_.erase(shown_.begin() + row);
    endRemoveRows();
}

int SeedListModel::listedCount() const
{
    // Counts every store row not removed, whether or not the find text hides it.
    return static_cast<int>(seeds_.size() - hiddenCount_);
}

GbkText SeedListModel::seedId(int row) const
{
    return seedField(row, SeedColumn::Id);
}

GbkText SeedListModel::seedField(int row, SeedColumn column) const
{
    if (row < 0 || row >= rowCount())
        return {};
    return GbkText(seeds_.field(storeRow(row), column));
}

} // namespace farrowlind
