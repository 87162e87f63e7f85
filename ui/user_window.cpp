/*
 * Shows one account's public page. load() fetches the first page on a background step, fills the
 * labels and calls showPage to fill the table. Next fetches the following page using the cursor
 * that the previous page left in next_, and each page replaces the rows of the last one.
 * Activating a row builds a SeedDetailsWindow from that row's cells, read back from the table.
 */
#include "ui/user_window.h"

#include "ui/background_step.h"
#include "ui/gbk_codec.h"
#include "ui/link_problem_message.h"
#include "ui/seed_details_window.h"
#include "ui/user_dialogs.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace farrowlind {

UserWindow::UserWindow(CatalogueAccess& access, GbkText userName, QWidget* parent)
    : QDialog(parent)
    , access_(access)
    , userName_(std::move(userName))
{
    setObjectName(QStringLiteral("用户信息"));
    setWindowTitle(QStringLiteral("用户信息"));
    auto* layout = new QVBoxLayout(this);
    // Each call appends a plain-text label to the layout, so the order of the calls below sets the
    // order of the lines from top to bottom.
    const auto label = [&](const char* name) {
        auto* shown = new QLabel(this);
        shown->setObjectName(QString::fromUtf8(name));
        shown->setTextFormat(Qt::PlainText);
        layout->addWidget(shown);
        return shown;
    };
    nameLabel_ = label("用户名");
    pointsLabel_ = label("积分");
    createdLabel_ = label("注册时间");
    totalsLabel_ = label("统计");
    // Five columns, matching the five entries of shown in showPage.
    seeds_ = new QTableWidget(0, 5, this);
    seeds_->setObjectName(QStringLiteral("发布的种子"));
    seeds_->setAccessibleName(QStringLiteral("发布的种子"));
    seeds_->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("文件名"), QStringLiteral("大小"),
                                       QStringLiteral("上传日期"), QStringLiteral("下载次数")});
    // Read-only, selected by whole rows, one row at a time.
    seeds_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    seeds_->setSelectionBehavior(QAbstractItemView::SelectRows);
    seeds_->setSelectionMode(QAbstractItemView::SingleSelection);
    seeds_->verticalHeader()->hide();
    seeds_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(seeds_);
    nextButton_ = new QPushButton(QStringLiteral("下一页"), this);
    nextButton_->setObjectName(QStringLiteral("下一页"));
    layout->addWidget(nextButton_);
    connect(nextButton_, &QPushButton::clicked, this, &UserWindow::onNextPage);
    // The activated column is ignored: any cell opens the details of its row.
    connect(seeds_, &QTableWidget::cellActivated, this, [this](int row, int) { onOpenSeed(row); });
    resize(560, 400);
}

bool UserWindow::load()
{
    UserPage page;
    // An empty cursor asks for the first page.
    const auto read = runStep(this, [&] { return access_.userPage(userName_, {}, page); });
    // A step that did not finish returns false here without a message of its own.
    if (read.end != StepEnd::Finished)
        return false;
    // NotFound is told apart only on the first page; onNextPage treats it as a failure.
    if (read.result == CommunityOutcome::NotFound) {
        showMessage(this, QStringLiteral("没有这个用户"), defaultCaption, MessageIcon::Warning);
        return false;
    }
    if (read.result != CommunityOutcome::Done) {
        // The generic message shows only when showLinkProblem returns false.
        if (!showLinkProblem(this, access_))
            showMessage(this, QStringLiteral("读取用户信息失败，请重试！"), defaultCaption, MessageIcon::Error);
        return false;
    }
    nameLabel_->setText(QStringLiteral("用户名：") + fromGbk(page.userName));
    pointsLabel_->setText(QStringLiteral("积分：") + fromGbk(page.points));
    createdLabel_->setText(QStringLiteral("注册时间：") + fromGbk(page.created));
    totalsLabel_->setText(QStringLiteral("发布种子：%1　总下载次数：%2　收到的赞：%3")
                              .arg(page.seedCount)
                              .arg(page.totalDownloads)
                              .arg(page.thanksReceived));
    showPage(page);
    return true;
}

void UserWindow::showPage(const UserPage& page)
{
    // Clearing first makes each page replace the last one instead of appending to it.
    seeds_->setRowCount(0);
    // Maps table column c to the page's field: column 0 is Id, column 4 is Donlowd.
    const SeedColumn shown[] = {SeedColumn::Id, SeedColumn::Title, SeedColumn::Dx, SeedColumn::Time,
                                SeedColumn::Donlowd};
    for (std::size_t row = 0; row < page.seeds.size(); ++row) {
        seeds_->insertRow(static_cast<int>(row));
        // 5 must match both the table's column count and the size of shown.
        for (int c = 0; c < 5; ++c)
            seeds_->setItem(static_cast<int>(row), c,
                            new QTableWidgetItem(fromGbk(GbkText(page.seeds.field(row, shown[c])))));
    }
    // An empty cursor marks the last page, which disables Next.
    next_ = page.next;
    nextButton_->setEnabled(!next_.empty());
}

void UserWindow::onNextPage()
{
    // Guards against a click arriving before load() has supplied a cursor, or after the last page.
    if (next_.empty())
        return;
    UserPage page;
    const auto read = runStep(this, [&] { return access_.userPage(userName_, next_, page); });
    if (read.end != StepEnd::Finished)
        return;
    // Any outcome other than Done, NotFound included, gets the failure message, and the table
    // keeps the current page.
    if (read.result != CommunityOutcome::Done) {
        if (!showLinkProblem(this, access_))
            showMessage(this, QStringLiteral("读取用户信息失败，请重试！"), defaultCaption, MessageIcon::Error);
        return;
    }
    showPage(page);
}

void UserWindow::onOpenSeed(int row)
{
    // A missing cell, or text that GBK cannot hold, becomes an empty GbkText.
    const auto text = [&](int column) {
        const QTableWidgetItem* item = seeds_->item(row, column);
        return item ? toGbk(item->text()).value_or(GbkText()) : GbkText();
    };
    // Downloads start from the main window's list, whose row the download acts on.
    SeedDetailsWindow details(access_, {text(0), userName_, text(1), text(2), text(3), text(4)},
                              [this] { showMessage(this, QStringLiteral("请在主窗口的列表中下载该种子")); }, this);
    details.showAndWait();
}

} // namespace farrowlind
