#pragma once

#include "core/catalogue_access.h"
#include "core/torrent_info.h"

#include <QDialog>
#include <QString>

#include <array>
#include <functional>
#include <optional>

class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeView;

namespace farrowlind {

class SeedFileTreeModel;

// The listed fields of the seed whose details are shown, as the list holds them (GBK).
struct SeedRowFields {
    GbkText id;
    GbkText username;
    GbkText title;
    GbkText dx;
    GbkText time;
    GbkText donlowd;
};

// "种子详情": one seed's row (and its thanks where the catalogue offers them), the uploader's
// description and the contents of its .torrent file, with its magnet link and the download.
// Reading the file to show it is no download: it is fetched once into the user's cache and
// counts nothing.
class SeedDetailsWindow : public QDialog {
    Q_OBJECT
public:
    // `download` is the main window's own download road, which acts on the selected row.
    SeedDetailsWindow(CatalogueAccess& access, SeedRowFields row,
                      std::function<void()> download, QWidget* parent = nullptr);
    ~SeedDetailsWindow() override;

    // Shows the window modal, fills it (lookup and fetch as steps) and waits until it is closed.
    void showAndWait();
    // The steps of filling it have ended.
    bool isLoaded() const { return loaded_; }

    // Shows what the lookup and the seed file gave; nullopt contents with the line saying why.
    void showDescription(const GbkText& description);
    void showContents(const std::optional<TorrentInfo>& contents, const QString& missingLine);

    static const QString missingText;
    static const QString notTorrentText;
    static const QString cancelledText;

private:
    void buildControls();
    void load();
    void showThanks();
    std::optional<std::string> fetchSeedFile(const SeedLookup& lookup, bool& cancelled);
    void onCopyMagnetLink();
    void onDownload();

    CatalogueAccess& access_;
    SeedRowFields row_;
    std::function<void()> download_;

    QLineEdit* thanksField_ = nullptr;
    QPlainTextEdit* descriptionBox_ = nullptr;
    QFormLayout* form_ = nullptr;
    QLabel* contentsLine_ = nullptr;
    int lineRow_ = 0;
    int firstContentsRow_ = 0;   // the contents' rows run from here to the form's end
    enum Field { Name, TotalSize, Pieces, HashV1, HashV2, Private, Comment, Creator, Created, FieldCount };
    std::array<QLineEdit*, FieldCount> fields_{};
    QPlainTextEdit* trackersBox_ = nullptr;
    QTreeView* fileTree_ = nullptr;
    SeedFileTreeModel* fileModel_ = nullptr;
    QPushButton* copyButton_ = nullptr;

    std::string magnetLink_;
    bool loaded_ = false;
};

} // namespace farrowlind
