#pragma once

#include "core/catalogue_access.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <optional>

class QLabel;
class QLineEdit;

namespace farrowlind {

class DescriptionBox;

// "种子上传": puts a seed file on the store and publishes its catalogue row. Opened modal with
// exec(), only while a user is logged in.
class UploadWindow : public QDialog {
    Q_OBJECT
public:
    explicit UploadWindow(CatalogueAccess& access, QWidget* parent = nullptr);

private slots:
    void onChooseSeedFile();
    void onUploadSeed();

private:
    void buildControls();
    // Its messages show over `over`: this window, or the main window once this one has closed.
    void publish(const GbkText& remoteName, std::int32_t sizeKb, QWidget* over);
    // The row's texts as the boxes hold them now; none when GBK cannot hold one.
    std::optional<SeedDraft> draftOf(const GbkText& remoteName, std::int32_t sizeKb) const;

    CatalogueAccess& access_;

    QLineEdit* titleBox_ = nullptr;
    DescriptionBox* descriptionBox_ = nullptr;
    QLabel* chosenFileLabel_ = nullptr;

    // The path as the dialog returned it: the local file is read through the platform's own
    // encoding, which may hold names that GBK cannot.
    QString chosenPath_;
    // The bare name the file is stored and published under; none when GBK cannot hold it.
    std::optional<GbkText> chosenRemoteName_ = GbkText();
};

} // namespace farrowlind
