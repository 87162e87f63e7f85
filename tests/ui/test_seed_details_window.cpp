/*
 * Drives the main window's seed list into the seed details window against a test database and FTP
 * server, and checks what the window shows, what it fetches and what it changes. SetUp seeds four
 * catalogue rows: a multi-file hybrid torrent, a private single-file torrent, a server file that
 * is not a torrent, and a row whose server file is removed. It then builds the catalogue access
 * and a started main window. Each test opens the details window through withDetails, which waits
 * for the window to be visible and loaded, runs the checks, closes it with Esc and confirms it is
 * destroyed. Counters in the database, the FTP command log and the cache folder show what was and
 * was not fetched or counted.
 */
#include "core/catalogue_access.h"
#include "core/client_session.h"
#include "core/seed_catalogue.h"
#include "core/seed_file_store.h"
#include "tests/support/test_environment.h"
#include "tests/support/torrent_maker.h"
#include "tests/ui/support/named_controls.h"
#include "tests/ui/support/scripted_dialogs.h"
#include "tests/ui/support/window_waits.h"
#include "ui/gbk_codec.h"
#include "ui/main_window.h"
#include "ui/seed_details_window.h"
#include "ui/transfer_progress.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

// Contact texts only feed the MainWindow constructor; no test reads them back.
const ContactTexts contact{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("https://x.example"),
                           QStringLiteral("ops@example.org")};

// GBK bytes written out: a multi-line description with quotes, a backslash and a trail byte
// that is a backslash (乗 is 0x81 0x5C in GBK).
const std::string descriptionGbk = "\xb5\xda\xd2\xbb\xd0\xd0\r\n'q' \"d\" \\ \x81\x5c";   // 第一行 …
// The same description as Qt text after decoding; the test turns its line breaks back into CR LF,
// re-encodes it and compares the result with descriptionGbk byte for byte.
const QString descriptionShown = QStringLiteral("第一行\n'q' \"d\" \\ 乗");

// Three files in a subfolder layout with a tracker, comment, creator and date, so every contents
// field and the tree's nesting have something to show.
TorrentSeed albumSeed()
{
    TorrentSeed seed;
    seed.name = "中文专辑";
    seed.files = {{"01 开场.flac", 300000}, {"扫描/封面.jpg", 20000}, {"扫描/封底.jpg", 18000}};
    seed.version = TorrentSeed::Version::Hybrid;
    seed.trackers = {"udp://tracker.example.org:6969/announce"};
    seed.comment = "说明";
    seed.creator = "maker 1.0";
    seed.creationDate = 1414595000;
    return seed;
}

// A single-file private seed with no tracker and no creation date, used to check the window's text
// for absent values.
TorrentSeed singleSeed()
{
    TorrentSeed seed;
    seed.name = "single.iso";
    seed.singleSize = 50000;
    seed.isPrivate = true;
    return seed;
}

// Builds the catalogue's size column for a torrent from its byte length, using the same KB
// rounding as SeedCatalogue, so listed sizes match the real files.
std::string sizeOf(const std::string& bytes)
{
    return std::to_string(SeedCatalogue::seedSizeKb(bytes.size())) + "KB";
}

class SeedDetailsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cache folder must exist before XDG_CACHE_HOME points at it; later checks look for
        // cached seeds under farrowlind/seeds inside it.
        ASSERT_TRUE(cacheHome.isValid());
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome.path()));
        album = makeTorrent(albumSeed());
        single = makeTorrent(singleSeed());
        // The tests read ID 1 as the album row and ID 2 as the single row, so the rows go in, in
        // this order, after the tables are emptied.
        admin.clearTables();
        // The user name here is raw GBK bytes, which the details window must show decoded.
        addRow("\xd5\xc5\xc8\xfd", "album.torrent", "album", sizeOf(album), "5", descriptionGbk);   // 张三
        addRow("li", "single.torrent", "single", sizeOf(single), "41", "one line");
        // The notes row's server file holds plain text, so fetching succeeds but parsing as a
        // torrent does not.
        addRow("wang", "notes.torrent", "notes", "1KB", "0", "a text file");
        addRow("zhao", "missing.torrent", "missing", "2KB", "7", "gone");
        putServerSeed("album.torrent", album);
        putServerSeed("single.torrent", single);
        putServerSeed("notes.torrent", "These are my notes, not a seed.\n");
        // The missing row keeps its catalogue entry but its server file is deleted, so a fetch
        // finds nothing.
        QFile::remove(QString::fromStdString(ftpSeedFolder() + "missing.torrent"));

        access = std::make_unique<DirectCatalogueAccess>(databaseSettings(), ftpSettings());
        session = &access->session();
        store = &access->store();
        // The window is created only after the environment and server files are in place, so it
        // starts against the prepared state.
        window = std::make_unique<MainWindow>(*access, contact);
        ASSERT_TRUE(showUntilStarted(*window));
    }

    void TearDown() override
    {
        // The window goes first, so any dialog it raises while closing is recorded before
        // unexpected() is checked.
        window.reset();
        qunsetenv("XDG_CACHE_HOME");
        EXPECT_TRUE(dialogs.unexpected().isEmpty()) << dialogs.unexpected().join("; ").toStdString();
    }

    void addRow(const std::string& user, const std::string& file, const std::string& title,
                const std::string& dx, const std::string& count, const std::string& text)
    {
        // Every value goes through hexLiteral, including GBK bytes and a description holding
        // quotes and a backslash trail byte.
        admin.run("INSERT INTO dunmerecat.sql_new (`username`, `file_lj`, `title`, `dx`, `donlowd`, `text`) VALUES ("
                  + hexLiteral(user) + ", " + hexLiteral(file) + ", " + hexLiteral(title) + ", " + hexLiteral(dx)
                  + ", " + hexLiteral(count) + ", " + hexLiteral(text) + ")");
    }

    QTableView* list() { return seedList(*window); }
    // Clicks land at the centre of column 2 of the given row; the other columns would do as well
    // for selecting the row.
    QPoint rowCentre(int row) { return list()->visualRect(list()->model()->index(row, 2)).center(); }
    // A double click as the platform delivers it: press, release, then the second press.
    void doubleClickRow(int row)
    {
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowCentre(row));
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, rowCentre(row));
    }
    // Clicks the row first so it is current, then presses Return on the list so the key acts on
    // that row.
    void pressEnterOnRow(int row)
    {
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowCentre(row));
        QTest::keyClick(list(), Qt::Key_Return);
    }
    // Reads the download counter straight from the database, so tests can tell whether showing or
    // downloading a seed changed it.
    std::string count(int id) { return admin.value("SELECT donlowd FROM dunmerecat.sql_new WHERE ID=" + std::to_string(id)); }
    // Counts FTP log lines holding both RETR and the file name; comparing before and after counts
    // shows how many real fetches an action caused.
    static std::size_t fetches(const std::string& name)
    {
        std::size_t n = 0;
        for (const std::string& line : ftpCommandLog())
            n += line.find("RETR") != std::string::npos && line.find(name) != std::string::npos ? 1 : 0;
        return n;
    }

    // Opens the details window with `open`, runs `act` on it once it is filled, and closes it
    // with Esc as the user would; fails when it never opens.
    void withDetails(const std::function<void()>& open, const std::function<void(SeedDetailsWindow&)>& act)
    {
        // Set only inside the found callback, so it stays false if the predicate never matched.
        bool seen = false;
        whenFound(
            [this]() -> QWidget* {
                auto* details = window->findChild<SeedDetailsWindow*>();
                // Waiting for isLoaded as well as visibility means act always sees filled fields,
                // not a window still fetching.
                return details && details->isVisible() && details->isLoaded() ? details : nullptr;
            },
            [&](QWidget* found) {
                seen = true;
                auto& details = static_cast<SeedDetailsWindow&>(*found);
                act(details);
                // act may already have closed the window; Esc is sent only when it is still
                // showing.
                if (details.isVisible())
                    QTest::keyClick(&details, Qt::Key_Escape);
                EXPECT_FALSE(details.isVisible()) << "Esc closes it";
            });
        // The watcher is armed before open() runs, and seen is checked once open() returns.
        open();
        EXPECT_TRUE(seen) << "the details window did not open";
        // No SeedDetailsWindow child should remain after Esc, so each opening creates a fresh
        // window.
        EXPECT_EQ(window->findChild<SeedDetailsWindow*>(), nullptr) << "it goes once closed";
    }

    // Looks up a single-line field first, then a multi-line box, by object name; when neither
    // exists it records a failure and returns an empty string so the test goes on.
    static QString text(SeedDetailsWindow& details, const char* name)
    {
        if (auto* field = details.findChild<QLineEdit*>(QString::fromUtf8(name)))
            return field->text();
        if (auto* box = details.findChild<QPlainTextEdit*>(QString::fromUtf8(name)))
            return box->toPlainText();
        ADD_FAILURE() << "no field " << name;
        return {};
    }
    // A hidden or absent label reads as empty, so a seed with contents can be checked against
    // QString().
    static QString contentsLine(SeedDetailsWindow& details)
    {
        auto* line = details.findChild<QLabel*>(QStringLiteral("内容提示"));
        return line && line->isVisible() ? line->text() : QString();
    }
    // Walks the model depth first, indenting two spaces per level and pairing column 0's name with
    // column 1's tooltip, e.g. "  扫描 | 38,000 字节" for a folder one level down.
    static QStringList treeRows(const QAbstractItemModel& model, const QModelIndex& parent = {}, const QString& indent = {})
    {
        QStringList rows;
        for (int row = 0; row < model.rowCount(parent); ++row) {
            const QModelIndex name = model.index(row, 0, parent);
            rows << indent + name.data().toString() + " | " + model.index(row, 1, parent).data(Qt::ToolTipRole).toString();
            rows << treeRows(model, name, indent + "  ");
        }
        return rows;
    }

    AdminDb admin;
    ScriptedDialogs dialogs;
    QTemporaryDir cacheHome;
    QTemporaryDir downloads;
    std::string album;
    std::string single;
    std::unique_ptr<DirectCatalogueAccess> access;
    // Both point into access and are valid only while it lives.
    ClientSession* session = nullptr;
    SeedFileStore* store = nullptr;
    // Declared after access, so member destruction removes the window before the access object it
    // was built from.
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST_F(SeedDetailsTest, DoubleClickShowsTheRowTheDescriptionAndTheContents)
{
    withDetails([&] { doubleClickRow(0); }, [&](SeedDetailsWindow& details) {
        EXPECT_EQ(details.windowTitle(), QStringLiteral("种子详情"));
        EXPECT_EQ(text(details, "标题框"), QStringLiteral("album"));
        EXPECT_EQ(text(details, "上传者框"), QStringLiteral("张三"));
        EXPECT_EQ(text(details, "下载次数框"), QStringLiteral("5"));
        EXPECT_FALSE(text(details, "上传日期框").isEmpty());
        // The description exactly as stored, its CR LF shown as line breaks.
        const QString description = text(details, "描述框");
        // The CR LF in the stored text must appear as a single line break each.
        EXPECT_EQ(description, descriptionShown);
        QString stored = description;
        // Re-encoding the shown text after restoring CR LF must give back the stored bytes
        // unchanged, including the 0x5C trail byte.
        EXPECT_EQ(toGbk(stored.replace(u'\n', QStringLiteral("\r\n"))), descriptionGbk);
        EXPECT_TRUE(details.findChild<QPlainTextEdit*>(QStringLiteral("描述框"))->isReadOnly());

        const InfoHashes hashes = infoHashesOf(album);
        // A seed that parses shows no notice line in place of its contents.
        EXPECT_EQ(contentsLine(details), QString());
        EXPECT_TRUE(details.findChild<QTreeView*>(QStringLiteral("文件列表"))->isVisible());
        // Each file starts a piece of its own: 19 + 2 + 2 pieces of 16 KB.
        EXPECT_EQ(text(details, "名称框"), QStringLiteral("中文专辑"));
        // 300,000 + 20,000 + 18,000 = 338,000 bytes, and 338,000 / 1024 = 330.08, shown as 330.1
        // KB.
        EXPECT_EQ(text(details, "总大小框"), QStringLiteral("330.1 KB（338,000 字节）"));
        // 300,000 / 16,384 rounds up to 19 pieces, and 20,000 and 18,000 each round up to 2,
        // giving 23.
        EXPECT_EQ(text(details, "分块框"), QStringLiteral("16.0 KB × 23 块"));
        EXPECT_EQ(text(details, "散列v1框"), QString::fromStdString(hashes.v1));
        EXPECT_EQ(text(details, "散列v2框"), QString::fromStdString(hashes.v2));
        EXPECT_EQ(text(details, "私有框"), QStringLiteral("否"));
        EXPECT_EQ(text(details, "注释框"), QStringLiteral("说明"));
        EXPECT_EQ(text(details, "制作工具框"), QStringLiteral("maker 1.0"));
        EXPECT_EQ(text(details, "服务器框"), QStringLiteral("udp://tracker.example.org:6969/announce"));
        EXPECT_FALSE(text(details, "制作日期框").isEmpty());
        auto* tree = details.findChild<QTreeView*>(QStringLiteral("文件列表"));
        ASSERT_NE(tree, nullptr);
        // In the seed's own order (a v2 seed sorts its names), folders holding the sums of
        // their files' sizes; no padding files.
        EXPECT_EQ(treeRows(*tree->model()), (QStringList{
                      "中文专辑 | 338,000 字节",
                      "  01 开场.flac | 300,000 字节",
                      "  扫描 | 38,000 字节",
                      "    封底.jpg | 18,000 字节",
                      "    封面.jpg | 20,000 字节"}));
        // The root folder starts expanded, so the files are visible without a click.
        EXPECT_TRUE(tree->isExpanded(tree->model()->index(0, 0)));
    });
    // Reading the seed to show it is no download.
    EXPECT_EQ(count(1), "5");
    // Neither an error nor a notice pops up while showing a valid seed.
    EXPECT_TRUE(dialogs.messages().empty());
}

TEST_F(SeedDetailsTest, EnterOpensItAndTheSeedIsFetchedOnceIntoTheCache)
{
    // The log may already hold fetches from SetUp, so only the growth past this count is checked.
    const std::size_t before = fetches("single.torrent");
    // The second opening must be served from the cache, which is why the fetch count grows by
    // exactly one over both passes.
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        withDetails([&] { pressEnterOnRow(1); }, [&](SeedDetailsWindow& details) {
            EXPECT_EQ(text(details, "标题框"), QStringLiteral("single"));
            EXPECT_EQ(text(details, "名称框"), QStringLiteral("single.iso"));
            EXPECT_EQ(text(details, "私有框"), QStringLiteral("是"));
            // A v1-only seed without a tracker or date shows the window's absence text in these
            // fields.
            EXPECT_EQ(text(details, "散列v2框"), QStringLiteral("无"));
            EXPECT_EQ(text(details, "服务器框"), QStringLiteral("无"));
            EXPECT_EQ(text(details, "制作日期框"), QStringLiteral("未注明"));
        });
    }
    EXPECT_EQ(fetches("single.torrent"), before + 1);
    // Opening the window twice still leaves the download counter alone.
    EXPECT_EQ(count(2), "41");
    // Kept in the user's cache folder, only the user may look in.
    const QString folder = cacheHome.filePath(QStringLiteral("farrowlind/seeds"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
    // Masks Qt's group and other permission bits (0x0070 and 0x0007); none may be set on the cache
    // folder.
    EXPECT_EQ(QFile(folder).permissions() & 0x0077, 0);
}

TEST_F(SeedDetailsTest, CopiesTheMagnetLinkWithTheSeedsInfoHash)
{
    // Cleared first, so text found afterwards can only have come from the copy button.
    QApplication::clipboard()->clear();
    withDetails([&] { doubleClickRow(0); }, [&](SeedDetailsWindow& details) {
        details.findChild<QPushButton*>(QStringLiteral("复制磁链接按钮"))->click();
    });
    const QString link = QApplication::clipboard()->text();
    const InfoHashes hashes = infoHashesOf(album);
    EXPECT_TRUE(link.startsWith(QStringLiteral("magnet:?"))) << link.toStdString();
    // The hybrid seed's link must carry both its v1 and v2 hashes.
    EXPECT_TRUE(link.contains(QString::fromStdString("xt=urn:btih:" + hashes.v1))) << link.toStdString();
    EXPECT_TRUE(link.contains(QString::fromStdString("xt=urn:btmh:1220" + hashes.v2))) << link.toStdString();
    // The tracker URL appears percent-encoded with lowercase hex digits.
    EXPECT_TRUE(link.contains(QStringLiteral("tr=udp%3a%2f%2ftracker.example.org%3a6969%2fannounce"))) << link.toStdString();
}

TEST_F(SeedDetailsTest, DownloadTakesThePopupsRoad)
{
    // Logged out: the same refusal, and no dialog.
    withDetails([&] { doubleClickRow(1); }, [&](SeedDetailsWindow& details) {
        // The download button gives the same not-logged-in refusal as the main window, before any
        // save dialog.
        details.findChild<QPushButton*>(QStringLiteral("下载按钮"))->click();
    });
    EXPECT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("您尚未登录，请先登录！")});
    EXPECT_TRUE(dialogs.saveRequests().empty());
    // A refused download leaves the counter unchanged.
    EXPECT_EQ(count(2), "41");

    // Logging in is simulated by setting the session fields directly, not through a login dialog.
    session->loggedIn = true;
    session->userName = "tester";
    dialogs.clear();
    const QString destination = downloads.filePath(QStringLiteral("取回.torrent"));
    // The next save dialog is answered with this path, so the download proceeds without user
    // input.
    dialogs.answerNextFileDialog(destination);
    withDetails([&] { doubleClickRow(1); }, [&](SeedDetailsWindow& details) {
        details.findChild<QPushButton*>(QStringLiteral("下载按钮"))->click();
        EXPECT_TRUE(details.isVisible()) << "the window stays open";
    });
    EXPECT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("下载完成！")});
    EXPECT_EQ(dialogs.saveRequests().size(), 1u);
    // The saved file must hold exactly the bytes of the seed on the server.
    EXPECT_EQ(readFileBytes(QFile::encodeName(destination).toStdString()), single);
    EXPECT_EQ(count(2), "42");
    // Only the downloaded row's counter rises, from 41 to 42; the album row stays at 5.
    EXPECT_EQ(count(1), "5");
}

TEST_F(SeedDetailsTest, ASeedWithoutContentsStillShowsItsRowAndDescription)
{
    // One table drives both contentless cases: each has its list row, its listed title and
    // description, and the notice line expected in place of the contents.
    const struct {
        const char* what;
        int row;
        QString title;
        QString description;
        QString line;
    } cases[] = {
        {"not a torrent", 2, QStringLiteral("notes"), QStringLiteral("a text file"), SeedDetailsWindow::notTorrentText},
        {"file missing", 3, QStringLiteral("missing"), QStringLiteral("gone"), SeedDetailsWindow::missingText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        withDetails([&] { doubleClickRow(c.row); }, [&](SeedDetailsWindow& details) {
            EXPECT_EQ(text(details, "标题框"), c.title);
            EXPECT_EQ(text(details, "描述框"), c.description);
            EXPECT_EQ(contentsLine(details), c.line);
            for (const char* field : {"名称框", "散列v1框", "服务器框", "文件列表"})
                EXPECT_FALSE(details.findChild<QWidget*>(QString::fromUtf8(field))->isVisible()) << field;
            // No magnet link can be made without a parsed seed, yet downloading the file stays
            // possible.
            EXPECT_FALSE(details.findChild<QPushButton*>(QStringLiteral("复制磁链接按钮"))->isEnabled());
            EXPECT_TRUE(details.findChild<QPushButton*>(QStringLiteral("下载按钮"))->isEnabled());
        });
    }
    // These cases are shown in the window's notice line, never as pop-up messages.
    EXPECT_TRUE(dialogs.messages().empty());

    // A row gone from the catalogue since the listing: its listed fields, and the line.
    admin.run("DELETE FROM dunmerecat.sql_new WHERE ID=2");
    withDetails([&] { doubleClickRow(1); }, [&](SeedDetailsWindow& details) {
        EXPECT_EQ(text(details, "标题框"), QStringLiteral("single"));
        EXPECT_EQ(text(details, "描述框"), QString());
        EXPECT_EQ(contentsLine(details), SeedDetailsWindow::missingText);
    });
}

TEST_F(SeedDetailsTest, ScreenReadersNameEveryField)
{
    withDetails([&] { doubleClickRow(0); }, [&](SeedDetailsWindow& details) {
        QStringList unnamed;
        for (QWidget* control : details.findChildren<QWidget*>()) {
            // Only these four control types must carry a name for screen readers.
            const bool field = qobject_cast<QLineEdit*>(control) || qobject_cast<QPlainTextEdit*>(control)
                               || qobject_cast<QTreeView*>(control) || qobject_cast<QPushButton*>(control);
            // A push button with visible text counts as named even without an accessibleName.
            if (field && control->accessibleName().isEmpty() && (!qobject_cast<QPushButton*>(control)
                                                                 || static_cast<QPushButton*>(control)->text().isEmpty()))
                unnamed << control->objectName();
        }
        EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(", ").toStdString();
        EXPECT_EQ(details.findChild<QLineEdit*>(QStringLiteral("散列v1框"))->accessibleName(), QStringLiteral("信息散列 v1"));
        EXPECT_EQ(details.findChild<QTreeView*>(QStringLiteral("文件列表"))->accessibleName(), QStringLiteral("文件"));
    });
}

// A fetch that stalls can be stopped from its progress window: the window then says so where
// the contents would be, keeps nothing in the cache, and fetches again next time.
TEST_F(SeedDetailsTest, AStalledFetchStoppedByCancelShowsTheLineAndKeepsNothing)
{
    // Set by the progress watcher, which is armed before the fetch so it can press cancel while
    // the transfer is stalled.
    bool cancelled = false;
    whenFound(
        [this]() -> QWidget* {
            auto* details = window->findChild<SeedDetailsWindow*>();
            auto* progress = details ? details->findChild<TransferProgressWindow*>() : nullptr;
            return progress && progress->isVisible() ? progress : nullptr;
        },
        [&](QWidget* progress) {
            cancelled = true;
            QTest::mouseClick(progress->findChild<QPushButton*>(QStringLiteral("取消按钮")), Qt::LeftButton);
        });
    // Freezing FTP sessions stalls the fetch so the progress window stays up long enough to be
    // cancelled.
    freezeFtpSessions(true);
    withDetails([&] { doubleClickRow(1); }, [&](SeedDetailsWindow& details) {
        // The transfer is already stopped; releasing the freeze here keeps later steps from
        // stalling.
        freezeFtpSessions(false);
        EXPECT_TRUE(cancelled);
        EXPECT_EQ(text(details, "标题框"), QStringLiteral("single"));
        EXPECT_EQ(contentsLine(details), SeedDetailsWindow::cancelledText);
    });
    // Released again in case the act callback never ran, so the next opening is not left frozen.
    freezeFtpSessions(false);
    EXPECT_TRUE(dialogs.messages().empty());
    const QString folder = cacheHome.filePath(QStringLiteral("farrowlind/seeds"));
    // Hidden entries are listed too, so a partly written temporary file would also fail this
    // check.
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // A cancelled fetch left no cache entry, so this opening fetches again and shows the parsed
    // seed.
    withDetails([&] { doubleClickRow(1); }, [&](SeedDetailsWindow& details) {
        EXPECT_EQ(text(details, "名称框"), QStringLiteral("single.iso"));
    });
}
