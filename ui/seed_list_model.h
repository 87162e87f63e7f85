#pragma once

#include "core/seed_catalogue.h"

#include <QAbstractTableModel>

#include <vector>

namespace farrowlind {

// The rows of the seed list, kept as the catalogue gave them (GBK bytes). Texts are converted
// only when the view asks for a cell, so that listing the whole catalogue costs little more
// than the query itself, and the ID a download looks up is the row's own bytes.
class SeedListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Designed widths of the columns, in pixels.
    static int columnWidth(int column);

    void setSeeds(std::vector<SeedEntry> seeds);
    void clear();
    void removeSeed(int row);
    const SeedEntry& seed(int row) const { return seeds_[static_cast<std::size_t>(row)]; }

private:
    std::vector<SeedEntry> seeds_;
};

} // namespace farrowlind
