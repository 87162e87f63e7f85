/*
 * Drives the upload window end to end against a live database and FTP seed folder. Each test opens
 * the window, types through key clicks or input-method commits, answers file dialogs through
 * ScriptedDialogs and presses the buttons. It then checks the message boxes shown, the files on
 * the server, the count of STOR commands and the catalogue rows. The fixture empties the tables
 * and the seed folder, logs a session in under the uploader's GBK name and connects the store
 * before each test. TearDown fails any test that left an unscripted dialog, and separate tests
 * check the description box's byte limit and CRLF output on their own.
 */
#include "ui/upload_window.h"
#include "core/catalogue_access.h"
#include "core/client_session.h"
#include "core/seed_file_store.h"
#include "tests/support/test_environment.h"
#include "tests/support/torrent_maker.h"
#include "tests/ui/support/scripted_dialogs.h"
#include "tests/ui/support/window_waits.h"
#include "ui/description_box.h"
#include "ui/fonts.h"
#include "ui/gbk_validator.h"
#include "ui/transfer_progress.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

// Expected message texts, compared whole against what ScriptedDialogs recorded, so a changed
// message in the window must be changed here too.
const QString incomplete = QStringLiteral("请将信息填写完整");
const QString noFile = QStringLiteral("请选择上传的文件");
const QString tooLarge = QStringLiteral("对不起，当前暂不支持大于1024KB的种子文件");
const QString notSeed = QStringLiteral("这不是有效的种子文件，请重新选择");
const QString uploadFailed = QStringLiteral("对不起，上传失败请重试");
const QString nameTaken = QStringLiteral("对不起，服务器上已有同名的种子文件，请改名后再上传");
const QString uploaded = QStringLiteral("上传成功，点击确认发布种子");
const QString published = QStringLiteral("发布成功！");
const QString publishFailed = QStringLiteral("对不起，发布失败，请联系软件作者！");

// GBK bytes written out, so that the checks do not lean on the converter under test.
const std::string uploaderGbk = "\xc9\xcf\xb4\xab\xd5\xdf";          // 上传者
const std::string zhongWenGbk = "\xd6\xd0\xce\xc4";                  // 中文
const std::string seedFileGbk = "\xd6\xd6\xd7\xd3.torrent";          // 种子.torrent

// What a message box showed, for whole-list comparisons.
struct Shown {
    QString text;
    MessageIcon icon;
    // The caption defaults to defaultCaption, so an expectation written as {text, icon} matches
    // only boxes with the usual caption.
    QString caption = defaultCaption;
    // Defaulted memberwise comparison of text, icon and caption is what lets EXPECT_EQ compare
    // whole vectors of boxes.
    bool operator==(const Shown&) const = default;
};

// gtest finds this overload by argument-dependent lookup and prints mismatched vectors with it;
// the icon name is picked by the enum's integer value, so it needs None, Warning and Error to be
// 0, 1 and 2.
void PrintTo(const Shown& shown, std::ostream* out)
{
    const char* icons[] = {"none", "warning", "error"};
    *out << "{" << shown.text.toStdString() << " | " << icons[static_cast<int>(shown.icon)] << " | "
         << shown.caption.toStdString() << "}";
}

// Turns every recorded message into a Shown, and fails the test, with the box text as the note,
// for any box that offered buttons other than a single Ok.
std::vector<Shown> shownBoxes(const ScriptedDialogs& dialogs)
{
    std::vector<Shown> shown;
    for (const MessageRequest& request : dialogs.messages()) {
        EXPECT_EQ(request.buttons, MessageButtons::Ok) << request.text.toStdString();
        shown.push_back({request.text, request.icon, request.caption});
    }
    return shown;
}

// An input method's commit, the way Chinese reaches a box (key clicks are ASCII only).
void commitText(QWidget* box, const QString& text)
{
    // A commit with no preedit inserts its text at once through the box's input-method handling,
    // so the tests reach both input paths of the box, keys and commits.
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(box, &event);
}

// A key press that carries any text, as a keyboard layout would deliver it.
void pressKeyWithText(QWidget* box, const QString& text)
{
    // Key_unknown with text set gives the box a keystroke with no known key code, so only the
    // carried text decides what it inserts; the release completes the keystroke.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(box, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(box, &release);
}

void pasteText(DescriptionBox& box, const QString& text)
{
    // Goes through the application clipboard, replacing whatever it held, so the box's own paste
    // path receives exactly this text.
    QApplication::clipboard()->setText(text);
    box.paste();
}

void writeFile(const QString& path, const std::string& bytes)
{
    QFile file(path);
    // An ASSERT in a void helper only returns from the helper; the caller carries on, but the
    // failure is still recorded for the test.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
              static_cast<qint64>(bytes.size()));
}

// A real seed file of exactly `count` bytes, carrying bytes of every kind (the ones that text
// transfers would change included); the empty file for 0.
std::string seedFile(std::size_t count, unsigned char salt = 0)
{
    // Count 0 gives a zero-byte file, which the size test expects to be refused as no seed;
    // callers pass a different salt when they rewrite a file they already chose.
    return count == 0 ? std::string() : torrentOfSize(count, salt);
}

// The upload window shown as the user sees it, with its controls at hand.
struct OpenWindow {
    // The window is shown at once; OpenWindow holds a reference, so it must not outlive the window
    // it wraps.
    explicit OpenWindow(UploadWindow& w)
        : window(w)
    {
        window.show();
    }

    template <typename T>
    T* control(const char* name) const
    {
        // Searches all descendants by object name; a missing control is recorded as a failure, but
        // nullptr is still returned to the caller.
        T* found = window.findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QLineEdit* title() const { return control<QLineEdit>("标题文本框"); }
    DescriptionBox* description() const { return control<DescriptionBox>("描述文本框"); }
    QLabel* pathLabel() const { return control<QLabel>("标签1"); }
    void chooseFile() const { control<QPushButton>("按钮1")->click(); }
    void upload() const { control<QPushButton>("按钮2")->click(); }

    void fill(const QString& asciiTitle, const QString& asciiDescription) const
    {
        // keyClicks sends one key event per character, so this suits ASCII only; Chinese text goes
        // in through commitText.
        QTest::keyClicks(title(), asciiTitle);
        QTest::keyClicks(description(), asciiDescription);
    }

    UploadWindow& window;
};

class UploadWindowTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // Tables and seed folder are emptied before the session opens, so every test starts with
        // no catalogue rows and no server files.
        clearTables();
        clearServerSeeds();
        ASSERT_TRUE(localFolder.isValid());
        ASSERT_TRUE(session.open().databaseConnected);
        // The session is marked logged in by hand under the same GBK bytes that clearTables
        // inserts as an account, and the username column of a published row is checked against
        // these bytes.
        session.loggedIn = true;
        session.userName = uploaderGbk;
        ASSERT_TRUE(store.connectStore());
    }

    void TearDown() override
    {
        // Checked before the store and session close, so every dialog ScriptedDialogs was not told
        // to expect fails the test, listed one per line.
        EXPECT_TRUE(dialogs.unexpected().isEmpty()) << dialogs.unexpected().join(u'\n').toStdString();
        store.disconnectStore();
        session.close();
    }

    // Empty tables but the uploader's account: the server takes seeds only under an account's name.
    void clearTables()
    {
        admin.clearTables();
        // The name goes in as a hex literal so its GBK bytes reach the table unchanged by any
        // character-set conversion of the SQL text.
        admin.run("INSERT INTO dunmerecat.sql_admin (username, pwd, jf) VALUES (" + hexLiteral(uploaderGbk)
                  + ", 'x', '10')");
    }

    static void clearServerSeeds()
    {
        // Removes every entry, folders included, so is_empty and serverFiles see only what the
        // current case sent.
        for (const auto& entry : std::filesystem::directory_iterator(ftpSeedFolder()))
            std::filesystem::remove_all(entry.path());
    }

    static bool onServer(const std::string& name)
    {
        // The name is appended directly, so ftpSeedFolder must end with a separator.
        return std::filesystem::exists(ftpSeedFolder() + name);
    }

    static std::vector<std::string> serverFiles()
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(ftpSeedFolder()))
            names.push_back(entry.path().filename().string());
        // Sorted so the list compares equal whatever order the directory gives.
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::size_t storeCommandCount()
    {
        std::size_t count = 0;
        // Counts log lines containing STOR anywhere; tests compare the count before and after an
        // upload to show no transfer was even attempted, not only that none succeeded.
        for (const std::string& line : ftpCommandLog())
            count += line.find("STOR") != std::string::npos ? 1 : 0;
        return count;
    }

    std::vector<Row> catalogueRows()
    {
        // Columns come back in this order, so index 1 is file_lj, index 3 is dx, which tests
        // expect to read like 15KB, and index 4 is donlowd; ORDER BY ID keeps insertion order.
        return admin.rows("SELECT username, file_lj, title, dx, donlowd, text FROM dunmerecat.sql_new "
                          "ORDER BY ID");
    }

    QString localFile(const QString& name, const std::string& bytes)
    {
        const QString path = localFolder.filePath(name);
        writeFile(path, bytes);
        return path;
    }

    // Fills the boxes and chooses `path` in the file dialog.
    void choose(const OpenWindow& open, const QString& path)
    {
        // Fills only an empty title, so a window the test already filled keeps its typed text when
        // another file is chosen.
        if (open.title()->text().isEmpty())
            open.fill(QStringLiteral("title"), QStringLiteral("text"));
        // The answer must be queued before the click, because the dialog opens during the click.
        dialogs.answerNextFileDialog(path);
        open.chooseFile();
        // The path label showing the full path is how the window confirms a choice; this ASSERT
        // returns only from choose.
        ASSERT_EQ(open.pathLabel()->text(), path);
    }

    AdminDb admin;
    ScriptedDialogs dialogs;
    QTemporaryDir localFolder;
    // Members initialize in declaration order, so access is built before session and store bind to
    // the objects it owns.
    DirectCatalogueAccess access{databaseSettings(), ftpSettings()};
    ClientSession& session = access.session();
    SeedFileStore& store = access.store();
};

// Stops the private database server for the length of a scope, and always starts it again.
struct DatabaseOutage {
    // Restarting in the destructor brings the server back even when an ASSERT leaves the scope
    // early, so later tests find it running.
    DatabaseOutage() { stopDatabaseServer(); }
    ~DatabaseOutage() { startDatabaseServer(); }
};

TEST_F(UploadWindowTest, ShowsItsDesign)
{
    UploadWindow window(access);
    OpenWindow open(window);

    EXPECT_EQ(window.windowTitle(), QStringLiteral("种子上传"));
    // A fixed 284 by 279 size; equal minimum and maximum sizes leave the user nothing to resize.
    EXPECT_EQ(window.size(), QSize(284, 279));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);

    struct Control {
        const char* name;
        QRect place;
        QString text;
    };
    // Each control is found by object name and must sit exactly at this rectangle; text is
    // compared only for labels and buttons, so the two empty edit boxes are checked further down.
    const Control controls[] = {
        {"标签2", {8, 11, 64, 24}, QStringLiteral("种子标题：")},
        {"标题文本框", {73, 11, 200, 24}, QString()},
        {"标签5", {8, 41, 64, 24}, QStringLiteral("种子描述：")},
        {"标签6", {82, 49, 160, 16}, QStringLiteral("描述请在20字以内")},
        {"描述文本框", {8, 65, 264, 112}, QString()},
        {"按钮1", {7, 184, 104, 24}, QStringLiteral("选择种子文件")},
        {"标签1", {10, 211, 272, 24}, QStringLiteral("请选择文件")},
        {"标签3", {16, 247, 176, 24}, QStringLiteral("同样名称的文件请不要上传两次")},
        {"按钮2", {207, 247, 72, 24}, QStringLiteral("上传")},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        QWidget* widget = open.control<QWidget>(c.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), c.place);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            EXPECT_EQ(label->text(), c.text);
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_FALSE(label->wordWrap());
            EXPECT_EQ(label->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
        }
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(button->text(), c.text);
            // Neither button is default or auto-default, which is why Return in a box presses
            // nothing, as EnterPressesNoButton checks.
            EXPECT_FALSE(button->autoDefault());
            EXPECT_FALSE(button->isDefault());
        }
    }
    EXPECT_EQ(open.control<QLabel>("标签2")->font(), formLabelFont());
    EXPECT_EQ(open.control<QLabel>("标签5")->font(), formLabelFont());
    EXPECT_EQ(open.control<QLabel>("标签6")->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(open.control<QLabel>("标签3")->palette().color(QPalette::WindowText), QColor(Qt::black));

    EXPECT_TRUE(open.title()->text().isEmpty());
    // Compared by pointer: the title box must use the shared validator instance, not a copy.
    EXPECT_EQ(open.title()->validator(), GbkValidator::shared());
    EXPECT_TRUE(open.description()->toPlainText().isEmpty());
    EXPECT_EQ(open.description()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(open.description()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST_F(UploadWindowTest, OpensModalAndEmptyEveryTime)
{
    QWidget mainWindow;
    mainWindow.show();
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        UploadWindow window(access, &mainWindow);
        // exec() runs its own event loop and blocks, so the checks are queued to run from inside
        // that loop once the dialog is active.
        QTimer::singleShot(0, &window, [&] {
            auto* shown = qobject_cast<UploadWindow*>(QApplication::activeModalWidget());
            EXPECT_EQ(shown, &window);
            if (shown) {
                OpenWindow open(*shown);
                EXPECT_TRUE(open.title()->text().isEmpty());
                EXPECT_TRUE(open.description()->toPlainText().isEmpty());
                EXPECT_EQ(open.pathLabel()->text(), QStringLiteral("请选择文件"));
                // Text is typed before closing, so the second opening proves a new window does not
                // keep the first one's input.
                open.fill(QStringLiteral("typed"), QStringLiteral("typed"));
            }
            // Closing ends exec(), letting the loop go on to the next opening.
            window.close();
        });
        window.exec();
    }
}

TEST_F(UploadWindowTest, ChoosingNeedsTitleAndDescription)
{
    struct Case {
        const char* label;
        QString title;
        QString description;
        bool opensDialog;
    };
    // Blank text counts as filled: only a truly empty box is refused with the incomplete warning,
    // and where the dialog does open it is cancelled, which shows the no-file error.
    const Case cases[] = {
        {"both empty", {}, {}, false},
        {"title empty", {}, QStringLiteral("d"), false},
        {"description empty", QStringLiteral("t"), {}, false},
        {"blanks count as text", QStringLiteral(" "), QStringLiteral(" "), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        dialogs.clear();
        UploadWindow window(access);
        OpenWindow open(window);
        open.fill(c.title, c.description);
        if (c.opensDialog)
            dialogs.answerNextFileDialog(std::nullopt);
        open.chooseFile();
        EXPECT_EQ(dialogs.openRequests().size(), c.opensDialog ? 1u : 0u);
        const std::vector<Shown> expected = c.opensDialog ? std::vector<Shown>{{noFile, MessageIcon::Error}}
                                                          : std::vector<Shown>{{incomplete, MessageIcon::Warning}};
        EXPECT_EQ(shownBoxes(dialogs), expected);
        EXPECT_EQ(open.pathLabel()->text(), QStringLiteral("请选择文件"));
    }
}

TEST_F(UploadWindowTest, EnterPressesNoButton)
{
    UploadWindow window(access);
    OpenWindow open(window);
    open.fill(QStringLiteral("t"), QStringLiteral("d"));
    // Return is pressed in the title box and then on the focused upload button; neither may start
    // a choice or an upload or close the window.
    QTest::keyClick(open.title(), Qt::Key_Return);
    QTest::keyClick(open.control<QPushButton>("按钮2"), Qt::Key_Return);
    EXPECT_TRUE(dialogs.messages().empty());
    EXPECT_TRUE(dialogs.openRequests().empty());
    EXPECT_TRUE(window.isVisible());
}

TEST_F(UploadWindowTest, CancelledDialogKeepsTheEarlierChoice)
{
    const std::string bytes = seedFile(3000);
    const QString first = localFile(QStringLiteral("first.torrent"), bytes);
    UploadWindow window(access);
    OpenWindow open(window);
    choose(open, first);

    // Cancelling the second dialog still shows the no-file error but keeps the first path, and
    // that second dialog was started on the first file.
    dialogs.answerNextFileDialog(std::nullopt);
    open.chooseFile();
    ASSERT_EQ(dialogs.openRequests().size(), 2u);
    EXPECT_TRUE(dialogs.openRequests()[0].initialFile.isEmpty());
    EXPECT_EQ(dialogs.openRequests()[1].initialFile, first);
    EXPECT_EQ(shownBoxes(dialogs), (std::vector<Shown>{{noFile, MessageIcon::Error}}));
    EXPECT_EQ(open.pathLabel()->text(), first);

    dialogs.clear();
    // The kept choice is enough to upload: the server gets the first file's bytes and the
    // catalogue one row under its name.
    open.upload();
    EXPECT_EQ(shownBoxes(dialogs), (std::vector<Shown>{{uploaded, MessageIcon::None}, {published, MessageIcon::None}}));
    EXPECT_EQ(readFileBytes(ftpSeedFolder() + "first.torrent"), bytes);
    ASSERT_EQ(catalogueRows().size(), 1u);
    EXPECT_EQ(catalogueRows()[0][1], "first.torrent");
}

TEST_F(UploadWindowTest, SizeLimitIsMeasuredWhenUploading)
{
    struct Case {
        const char* label;
        std::size_t bytesWhenChosen;
        std::size_t bytesWhenUploaded;
        const char* dx;   // nullptr: refused with `refusal`
        QString refusal = tooLarge;
    };
    // The limit is 1048576 bytes, 1024 times 1024, recorded as 1024KB; one byte more is refused.
    // Size is measured at upload, not at choice: chosen at 1000 but grown to 1048577 is refused,
    // chosen at 2000000 but shrunk to 1025 is accepted as 2KB, so sizes round up.
    const Case cases[] = {
        {"empty file", 0, 0, nullptr, notSeed},   // within the limit, but no seed
        {"exactly 1024 KB", 1048576, 1048576, "1024KB"},
        {"one byte more", 1048577, 1048577, nullptr},
        {"grew past the limit after it was chosen", 1000, 1048577, nullptr},
        {"shrank below the limit after it was chosen", 2000000, 1025, "2KB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        clearTables();
        clearServerSeeds();
        dialogs.clear();
        const QString path = localFile(QStringLiteral("sized.torrent"), seedFile(c.bytesWhenChosen));
        UploadWindow window(access);
        OpenWindow open(window);
        choose(open, path);
        // Rewritten with salt 1 after the choice, so the server copy must match this later
        // content, not what was chosen.
        const std::string content = seedFile(c.bytesWhenUploaded, 1);
        writeFile(path, content);
        // A refusal must leave this STOR count unchanged.
        const std::size_t storesBefore = storeCommandCount();

        dialogs.clear();
        open.upload();
        if (!c.dx) {
            EXPECT_EQ(shownBoxes(dialogs), (std::vector<Shown>{{c.refusal, MessageIcon::Warning}}));
            EXPECT_EQ(storeCommandCount(), storesBefore);
            EXPECT_FALSE(onServer("sized.torrent"));
            EXPECT_TRUE(catalogueRows().empty());
            continue;
        }
        EXPECT_EQ(shownBoxes(dialogs), (std::vector<Shown>{{uploaded, MessageIcon::None}, {published, MessageIcon::None}}));
        EXPECT_EQ(readFileBytes(ftpSeedFolder() + "sized.torrent"), content);
        const auto rows = catalogueRows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][3], c.dx);
    }
}

TEST_F(UploadWindowTest, UnreadableChoiceFailsTheUploadAndPublishesNothing)
{
    struct Case {
        const char* label;
        std::function<void(UploadWindowTest&, const OpenWindow&)> prepare;
    };
    // Each case leaves the window with no choice or with a path that is not a readable regular
    // file with a GBK name; all must end in the same upload-failed error, with no STOR and no row.
    const Case cases[] = {
        {"no file chosen",
         [](UploadWindowTest&, const OpenWindow& open) { open.fill(QStringLiteral("t"), QStringLiteral("d")); }},
        {"chosen file deleted",
         [](UploadWindowTest& test, const OpenWindow& open) {
             // The content is not a seed, but the file is deleted before the upload, so the
             // expected box is the upload error, not the no-seed warning.
             const QString path = test.localFile(QStringLiteral("gone.torrent"), "seed");
             test.choose(open, path);
             ASSERT_TRUE(QFile::remove(path));
         }},
        {"chosen name outside GBK",
         [](UploadWindowTest& test, const OpenWindow& open) {
             // The content is a valid seed, so the name GBK cannot encode is the only reason left
             // for the failure.
             test.choose(open, test.localFile(QStringLiteral("jörg.torrent"), seedFile(600)));
         }},
        // Not regular files: a FIFO would block the window, a device would send without end.
        {"chosen FIFO",
         [](UploadWindowTest& test, const OpenWindow& open) {
             const QString path = test.localFolder.filePath(QStringLiteral("fifo.torrent"));
             // A FIFO with no writer; 0600 lets only the owner open it.
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
             test.choose(open, path);
         }},
        {"chosen folder",
         [](UploadWindowTest& test, const OpenWindow& open) {
             const QString path = test.localFolder.filePath(QStringLiteral("folder.torrent"));
             ASSERT_TRUE(QDir().mkpath(path));
             test.choose(open, path);
         }},
        {"chosen device", [](UploadWindowTest& test, const OpenWindow& open) { test.choose(open, "/dev/zero"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        UploadWindow window(access);
        OpenWindow open(window);
        c.prepare(*this, open);
        const std::size_t storesBefore = storeCommandCount();
        dialogs.clear();
        open.upload();
        EXPECT_EQ(shownBoxes(dialogs), (std::vector<Shown>{{uploadFailed, MessageIcon::Error}}));
        EXPECT_EQ(storeCommandCount(), storesBefore);
        EXPECT_TRUE(std::filesystem::is_empty(ftpSeedFolder()));
        EXPECT_TRUE(catalogueRows().empty());
    }
}

TEST_F(UploadWindowTest, PublishesExactlyWhatWasTypedAndKeepsIt)
{
    // 15*1024-10 bytes is just under 15 KB and the row records 15KB.
    const std::string bytes = seedFile(15 * 1024 - 10);
    const QString path = localFile(QStringLiteral("种子.torrent"), bytes);
    UploadWindow window(access);
    OpenWindow open(window);
    // The title mixes a quote, double quotes and a backslash with committed Chinese; the
    // description interleaves commits, key clicks and a Return, so every kind of input must reach
    // the row byte for byte, with no escaping left in it.
    QTest::keyClicks(open.title(), QStringLiteral("It's \"a\\b\" "));
    commitText(open.title(), QStringLiteral("中文"));
    commitText(open.description(), QStringLiteral("中"));
    QTest::keyClicks(open.description(), QStringLiteral("'\\\""));
    QTest::keyClick(open.description(), Qt::Key_Return);
    commitText(open.description(), QStringLiteral("文"));
    QTest::keyClicks(open.description(), QStringLiteral("x"));
    choose(open, path);

    dialogs.clear();
    open.upload();
    EXPECT_EQ(shownBoxes(dialogs), (std::vector<Shown>{{uploaded, MessageIcon::None}, {published, MessageIcon::None}}));
    // The Chinese local name arrives on the server as its GBK bytes.
    EXPECT_EQ(readFileBytes(ftpSeedFolder() + seedFileGbk), bytes);
    const std::vector<Row> rows = catalogueRows();
    ASSERT_EQ(rows.size(), 1u);
    // The line break is kept as the two bytes the input limit counted for it.
    EXPECT_EQ(rows[0], (Row{uploaderGbk, seedFileGbk, "It's \"a\\b\" " + zhongWenGbk, "15KB", "0",
                            "\xd6\xd0'\\\"\r\n\xce\xc4x"}));
    // The row's time column must have been set on insert.
    EXPECT_EQ(admin.value("SELECT count(*) FROM dunmerecat.sql_new WHERE `time` IS NOT NULL AND ID = 1"), "1");

    // After publishing the window stays open and keeps its title, description and path.
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(open.title()->text(), QStringLiteral("It's \"a\\b\" 中文"));
    EXPECT_EQ(open.description()->toPlainText(), QStringLiteral("中'\\\"\n文x"));
    EXPECT_EQ(open.pathLabel()->text(), path);
}

// Only the last path component goes to the server, so a folder whose name GBK cannot encode does
// not fail the upload.
TEST_F(UploadWindowTest, FolderOutsideGbkStillGivesTheBareName)
{
    const QString folder = localFolder.filePath(QStringLiteral("jörg"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/种子.torrent");
    const std::string bytes = seedFile(700);
    writeFile(path, bytes);
    UploadWindow window(access);
    OpenWindow open(window);
    choose(open, path);

    dialogs.clear();
    open.upload();
    EXPECT_EQ(shownBoxes(dialogs), (std::vector<Shown>{{uploaded, MessageIcon::None}, {published, MessageIcon::None}}));
    EXPECT_EQ(readFileBytes(ftpSeedFolder() + seedFileGbk), bytes);
    ASSERT_EQ(catalogueRows().size(), 1u);
    EXPECT_EQ(catalogueRows()[0][1], seedFileGbk);
}

TEST_F(UploadWindowTest, UploadingAgainUnderATakenNameIsRefusedAndPublishesNothing)
{
    const std::string first = seedFile(5000);
    const QString path = localFile(QStringLiteral("twice.torrent"), first);
    UploadWindow window(access);
    OpenWindow open(window);
    choose(open, path);
    open.upload();
    ASSERT_EQ(catalogueRows().size(), 1u);

    // New content with salt 9, so an overwrite would show in the server copy checked below.
    writeFile(path, seedFile(700, 9));
    dialogs.clear();
    open.upload();
    // Refused with nameTaken: the server keeps the first bytes, no second file appears, and the
    // catalogue keeps its one row with the first file's 5KB, 5000 bytes rounded up.
    EXPECT_EQ(shownBoxes(dialogs), (std::vector<Shown>{{nameTaken, MessageIcon::Warning}}));
    EXPECT_EQ(readFileBytes(ftpSeedFolder() + "twice.torrent"), first);
    EXPECT_EQ(serverFiles(), std::vector<std::string>{"twice.torrent"}) << "the refused upload left a file";
    const std::vector<Row> rows = catalogueRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][3], "5KB");
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(open.control<QLabel>("标签3")->text(), QStringLiteral("同样名称的文件请不要上传两次"));
}

TEST_F(UploadWindowTest, FailedInsertLeavesTheFileAndCanBeRetried)
{
    const std::string bytes = seedFile(2048);
    const QString path = localFile(QStringLiteral("orphan.torrent"), bytes);
    UploadWindow window(access);
    OpenWindow open(window);
    choose(open, path);

    dialogs.clear();
    {
        // The outage covers only the upload, so the transfer succeeds, the catalogue insert fails,
        // and the server is running again before the checks.
        DatabaseOutage outage;
        open.upload();
    }
    EXPECT_EQ(shownBoxes(dialogs),
              (std::vector<Shown>{{uploaded, MessageIcon::None}, {publishFailed, MessageIcon::Error}}));
    EXPECT_EQ(readFileBytes(ftpSeedFolder() + "orphan.torrent"), bytes);
    // A connection opened after the restart, used for every count below.
    AdminDb afterRestart;
    EXPECT_EQ(afterRestart.value("SELECT count(*) FROM dunmerecat.sql_new"), "0");

    // The stored file is never replaced, also not by its own uploader: a retry needs a new name.
    dialogs.clear();
    // The unchanged title and path upload the same name again, which the stored file turns away
    // before any row is written.
    open.upload();
    EXPECT_EQ(shownBoxes(dialogs), (std::vector<Shown>{{nameTaken, MessageIcon::Warning}}));
    EXPECT_EQ(readFileBytes(ftpSeedFolder() + "orphan.torrent"), bytes);
    EXPECT_EQ(afterRestart.value("SELECT count(*) FROM dunmerecat.sql_new"), "0");

    const QString renamed = localFile(QStringLiteral("renamed.torrent"), bytes);
    // The title is still filled, so choose only picks the new file without typing again.
    choose(open, renamed);
    dialogs.clear();
    open.upload();
    EXPECT_EQ(shownBoxes(dialogs), (std::vector<Shown>{{uploaded, MessageIcon::None}, {published, MessageIcon::None}}));
    EXPECT_EQ(afterRestart.value("SELECT count(*) FROM dunmerecat.sql_new"), "1");
}

// An upload to a server that stopped answering, stopped by the progress window's Cancel or by
// the upload window's close box: no message, nothing on the server, nothing published.
TEST_F(UploadWindowTest, AStalledUploadStoppedByCancelOrTheCloseBoxEndsSilentlyAndPublishesNothing)
{
    for (const bool closeWindow : {false, true}) {
        SCOPED_TRACE(closeWindow ? "close box" : "Cancel");
        UploadWindow window(access);
        OpenWindow open(window);
        choose(open, localFile(QStringLiteral("stalled.torrent"), seedFile(4096)));
        dialogs.clear();
        bool openUntilTheTransferEnded = false;
        // Registered before the upload and run when the progress window appears, while the frozen
        // FTP session keeps the transfer from ending.
        whenChildShown<TransferProgressWindow>(&window, [&](TransferProgressWindow* progress) {
            if (closeWindow) {
                window.close();
                // Sampled just after the close request: the window must stay visible until the
                // transfer has ended, and be hidden once upload returns.
                openUntilTheTransferEnded = window.isVisible();
            } else {
                QTest::mouseClick(progress->findChild<QPushButton*>(QStringLiteral("取消按钮")), Qt::LeftButton);
            }
        });
        // Freezing first makes the transfer stall, so only Cancel or the close box can end it; the
        // sessions are unfrozen after upload returns.
        freezeFtpSessions(true);
        open.upload();
        freezeFtpSessions(false);

        EXPECT_TRUE(dialogs.messages().empty());
        EXPECT_EQ(window.isVisible(), !closeWindow);
        EXPECT_EQ(openUntilTheTransferEnded, closeWindow);
        EXPECT_TRUE(serverFiles().empty());
        EXPECT_TRUE(catalogueRows().empty());
    }
}

// The row is published while the user closes the window: the seed is in the catalogue now, and
// the user is told so over the main window.
TEST_F(UploadWindowTest, AWindowClosedWhileItsRowIsPublishedShowsThePublishedRowOverTheMainWindow)
{
    QWidget mainWindow;
    UploadWindow window(access, &mainWindow);
    OpenWindow open(window);
    choose(open, localFile(QStringLiteral("closing.torrent"), seedFile(2048)));
    dialogs.clear();
    // Once the upload has been acknowledged, the catalogue waits, and the window is closed.
    auto locker = std::make_shared<AdminDb>();
    // Runs as each box is requested; with no message recorded yet it acts only on the first, the
    // upload acknowledgement.
    dialogs.onMessage = [&] {
        if (dialogs.messages().size() != 0)
            return;
        // The write lock makes the insert wait; the window closes at 300 ms during that wait and
        // the lock is released at 900 ms, so the insert ends after the close.
        locker->run("LOCK TABLES dunmerecat.sql_new WRITE");
        QTimer::singleShot(300, &window, [&window] { window.close(); });
        QTimer::singleShot(900, [locker] { locker->run("UNLOCK TABLES"); });
    };
    open.upload();
    dialogs.onMessage = nullptr;

    EXPECT_EQ(shownBoxes(dialogs), (std::vector<Shown>{{uploaded, MessageIcon::None}, {published, MessageIcon::None}}));
    // The first box is parented to the upload window, the second to the main window, because the
    // upload window was closed by then.
    EXPECT_EQ(dialogs.messageParents(), (std::vector<QWidget*>{&window, &mainWindow}));
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(catalogueRows().size(), 1u);
}

// The description box on its own: what the user's input leaves in it.
TEST(DescriptionBox, TakesAtMostTwentyGbkBytesOfInput)
{
    const QString twenty = QStringLiteral("abcdefghijklmnopqrst");
    struct Case {
        const char* label;
        std::function<void(DescriptionBox&)> input;
        QString expected;
    };
    // Limit traces: ten Chinese characters at two bytes each fill all 20; 16 ASCII bytes plus two
    // Chinese make 20, so the third is cut; 18 ASCII plus a two-byte break make 20, so x is
    // refused; 2 plus 4 plus 10 digits plus abcd make 20 for the long paste.
    const Case cases[] = {
        {"twenty ASCII bytes fit, the 21st key is refused",
         [](DescriptionBox& box) { QTest::keyClicks(&box, QStringLiteral("abcdefghijklmnopqrstu")); }, twenty},
        {"ten Chinese characters fill it",
         [](DescriptionBox& box) {
             for (const QChar c : QStringLiteral("一二三四五六七八九十百"))
                 commitText(&box, QString(c));
         },
         QStringLiteral("一二三四五六七八九十")},
        {"a Chinese character does not fit into one byte",
         [](DescriptionBox& box) {
             QTest::keyClicks(&box, QStringLiteral("abcdefghijklmnopqrs"));
             commitText(&box, QStringLiteral("中"));
         },
         QStringLiteral("abcdefghijklmnopqrs")},
        {"a commit is cut to what fits",
         [](DescriptionBox& box) {
             QTest::keyClicks(&box, QStringLiteral("abcdefghijklmnop"));
             commitText(&box, QStringLiteral("中文字"));
         },
         QStringLiteral("abcdefghijklmnop中文")},
        {"a line break counts two",
         [](DescriptionBox& box) {
             QTest::keyClicks(&box, QStringLiteral("abcdefghijklmnopqr"));
             QTest::keyClick(&box, Qt::Key_Return);
             QTest::keyClicks(&box, QStringLiteral("x"));
         },
         QStringLiteral("abcdefghijklmnopqr\n")},
        {"a line break does not fit into one byte",
         [](DescriptionBox& box) {
             QTest::keyClicks(&box, QStringLiteral("abcdefghijklmnopqrs"));
             QTest::keyClick(&box, Qt::Key_Return);
         },
         QStringLiteral("abcdefghijklmnopqrs")},
        {"typing over a selection in a full box",
         [](DescriptionBox& box) {
             // The box is full at 20; Shift+Left selects t, X replaces it, and Y then finds no
             // room.
             QTest::keyClicks(&box, QStringLiteral("abcdefghijklmnopqrst"));
             QTest::keyClick(&box, Qt::Key_Left, Qt::ShiftModifier);
             QTest::keyClicks(&box, QStringLiteral("XY"));
         },
         QStringLiteral("abcdefghijklmnopqrsX")},
        {"a long paste is cut to what fits",
         [](DescriptionBox& box) {
             QTest::keyClicks(&box, QStringLiteral("ab"));
             pasteText(box, QStringLiteral("中文0123456789abcdefghij"));
         },
         QStringLiteral("ab中文0123456789abcd")},
        {"a paste over everything replaces it",
         [](DescriptionBox& box) {
             QTest::keyClicks(&box, QStringLiteral("abcdefghijklmnopqrst"));
             box.selectAll();
             // The pasted CRLF arrives as a single newline in the text.
             pasteText(box, QStringLiteral("中\r\n文"));
         },
         QStringLiteral("中\n文")},
        {"a paste into a full box adds nothing",
         [](DescriptionBox& box) {
             QTest::keyClicks(&box, QStringLiteral("abcdefghijklmnopqrst"));
             pasteText(box, QStringLiteral("x"));
         },
         twenty},
        {"a character outside GBK is refused when typed",
         [](DescriptionBox& box) {
             QTest::keyClicks(&box, QStringLiteral("ab"));
             pressKeyWithText(&box, QStringLiteral("ö"));
             pressKeyWithText(&box, QStringLiteral("ä"));
             QTest::keyClicks(&box, QStringLiteral("c"));
         },
         QStringLiteral("abc")},
        {"a commit outside GBK is refused",
         [](DescriptionBox& box) {
             // The emoji is refused whole, and the second commit keeps only what comes before its
             // first character outside GBK.
             commitText(&box, QStringLiteral("😀"));
             commitText(&box, QStringLiteral("中ö文"));
         },
         QStringLiteral("中")},
        {"a paste stops at the first character outside GBK",
         [](DescriptionBox& box) { pasteText(box, QStringLiteral("jö中")); }, QStringLiteral("j")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh box for each case, so no case sees another's text.
        DescriptionBox box;
        box.show();
        c.input(box);
        EXPECT_EQ(box.toPlainText(), c.expected);
    }
}

TEST(DescriptionBox, GivesItsLineBreaksAsCrLf)
{
    DescriptionBox box;
    QTest::keyClicks(&box, QStringLiteral("a"));
    QTest::keyClick(&box, Qt::Key_Return);
    QTest::keyClick(&box, Qt::Key_Return);
    QTest::keyClicks(&box, QStringLiteral("b"));
    EXPECT_EQ(box.textWithCrLf(), QStringLiteral("a\r\n\r\nb"));
    // Each newline counts two bytes, so a, two breaks and b make 1+2+2+1 = 6.
    EXPECT_EQ(DescriptionBox::byteCount(box.toPlainText()), 6);
}

} // namespace

// A file that no torrent application can open is no seed: it is refused before anything is sent,
// after the size limit has had its say.
TEST_F(UploadWindowTest, WhatIsNotASeedIsRefusedAndNothingIsSentOrPublished)
{
    const std::string real = seedFile(3000);
    // Each case but the last is refused with the no-seed warning; the last is over 1048576 bytes
    // and gets tooLarge, though it is no seed either. The picture's length is given as 20 so its
    // zero bytes stay in the string.
    const struct {
        const char* label;
        std::string bytes;
        QString refusal;
    } cases[] = {
        {"a text file", "These are my notes.\n", notSeed},
        {"a picture", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20), notSeed},
        {"a cut-off seed", real.substr(0, real.size() - 200), notSeed},
        {"bencode without an info dictionary", "d8:announce20:udp://t.example:6969e", notSeed},
        {"a wrong info length", "d4:infod6:lengthi100000000e4:name1:a12:piece lengthi16384e6:pieces20:"
                                + std::string(20, 'p') + "ee", notSeed},
        {"deeply nested", std::string(100000, 'l') + std::string(100000, 'e'), notSeed},
        {"too large and no seed", std::string(1048577, 'x'), tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        UploadWindow window(access);
        OpenWindow open(window);
        choose(open, localFile(QStringLiteral("notes.torrent"), c.bytes));
        const std::size_t storesBefore = storeCommandCount();
        dialogs.clear();
        open.upload();
        EXPECT_EQ(shownBoxes(dialogs), (std::vector<Shown>{{c.refusal, MessageIcon::Warning}}));
        // Refused before sending: no STOR, nothing in the seed folder and no row.
        EXPECT_EQ(storeCommandCount(), storesBefore);
        EXPECT_TRUE(std::filesystem::is_empty(ftpSeedFolder()));
        EXPECT_TRUE(catalogueRows().empty());
    }

    // The same window then takes a real seed.
    UploadWindow window(access);
    OpenWindow open(window);
    choose(open, localFile(QStringLiteral("real.torrent"), real));
    dialogs.clear();
    open.upload();
    EXPECT_EQ(shownBoxes(dialogs), (std::vector<Shown>{{uploaded, MessageIcon::None}, {published, MessageIcon::None}}));
    EXPECT_EQ(readFileBytes(ftpSeedFolder() + "real.torrent"), real);
}
