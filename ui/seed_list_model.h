#pragma once

#include "core/gbk_text.h"
#include "core/seed_rows.h"

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace farrowlind {

// The seed list over the catalogue's row store, which it keeps as the catalogue gave it (GBK
// bytes). Texts are converted only when the view asks for a cell, so that showing a million
// rows costs little more than listing them, and the ID a download looks up is the row's own
// bytes.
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

    // A new listing keeps the find text: only its rows that hold it are shown.
    void setSeeds(SeedRows seeds);
    void clear();
    // Empties the list and hands over its rows, for the caller to let go where it likes.
    SeedRows takeSeeds();
    // Shows only the rows whose title or uploader holds `text`; the empty text shows them all.
    void setFindText(const QString& text);
    // Takes a shown row out of the list until the next listing, whatever the find text.
    void removeSeed(int row);
    GbkText seedId(int row) const;
    // A field of a shown row as the catalogue gave it; the empty text for no such row.
    GbkText seedField(int row, SeedColumn column) const;
    // The rows of the listing that are not hidden, shown or not.
    int listedCount() const;

private:
    std::uint32_t storeRow(int row) const { return shown_[static_cast<std::size_t>(row)]; }
    QString cellText(std::uint32_t row, int column) const;
    void showMatches(bool refine);

    SeedRows seeds_;
    std::vector<std::uint32_t> shown_;   // rows of the store, in the order shown
    std::vector<bool> hidden_;           // per row of the store, made on the first hide
    std::size_t hiddenCount_ = 0;
    // nullopt for a text that GBK cannot hold, which no row holds either.
    std::optional<GbkText> findText_ = GbkText();
    // Texts of recently painted cells, so that repainting converts nothing again.
    mutable std::unordered_map<std::uint64_t, QString> painted_;
};

} // namespace farrowlind
