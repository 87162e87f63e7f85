/*
 * Tests the program's smaller UI helpers, each on its own without a main window: GBK conversion
 * and its validator, the drawn application icon, settings loading and its warning messages, and
 * the save-file dialog. Settings and dialog tests run through ScriptedDialogs, so messages are
 * recorded instead of shown. The file-dialog test inspects the real dialog through whenFound
 * before cancelling it.
 */
#include "ui/app_icon.h"
#include "ui/app_settings.h"
#include "ui/gbk_codec.h"
#include "ui/gbk_validator.h"
#include "ui/user_dialogs.h"
#include "tests/ui/support/scripted_dialogs.h"
#include "tests/ui/support/window_waits.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace farrowlind;

TEST(GbkCodec, ConvertsWhatGbkHoldsAndRefusesTheRest)
{
    // An empty string converts to empty GBK text, not to nullopt; nullopt means only that a
    // character cannot be encoded.
    EXPECT_EQ(toGbk(QString()), GbkText());
    EXPECT_EQ(toGbk(QStringLiteral("abc")), GbkText("abc"));
    EXPECT_EQ(toGbk(QStringLiteral("中文")), GbkText("\xd6\xd0\xce\xc4"));
    // A character whose second GBK byte is 0x5C, the backslash byte, must come through as a byte
    // pair unchanged.
    EXPECT_EQ(toGbk(QStringLiteral("籠")), GbkText("\xbb\x5c"));
    EXPECT_EQ(toGbk(QStringLiteral("ä")), std::nullopt);            // not in GBK
    EXPECT_EQ(toGbk(QStringLiteral("😀")), std::nullopt);
    // Counts encoded bytes: 中 takes 2, and a, CR and LF take 1 each, giving 5.
    EXPECT_EQ(gbkByteLength(QStringLiteral("中a\r\n")), 5);
    // -1 marks text that cannot be encoded.
    EXPECT_EQ(gbkByteLength(QStringLiteral("ä")), -1);

    EXPECT_EQ(fromGbk("\xd6\xd0\xce\xc4"), QStringLiteral("中文"));
    // Decoding must keep the 0x5C byte inside its character pair and not split it off before the
    // following "a".
    EXPECT_EQ(fromGbk("\xbb\x5c" "a"), QStringLiteral("籠a"));
    EXPECT_EQ(fromGbk("ok\xff"), QStringLiteral("ok\uFFFD"));      // a broken byte is shown, not dropped
}

TEST(GbkValidator, AcceptsOnlyGbkText)
{
    GbkValidator validator;
    // validate takes its cursor position by reference; it is unused here.
    int position = 0;
    QString text = QStringLiteral("用户 abc");
    EXPECT_EQ(validator.validate(text, position), QValidator::Acceptable);
    text = QStringLiteral("jörg");
    EXPECT_EQ(validator.validate(text, position), QValidator::Invalid);
}

TEST(AppIcon, WhiteChevronOnGreenAtBothWindowSizes)
{
    const QIcon icon = appIcon();
    // Both sizes must exist as drawn images, not as scaled copies of one size.
    for (const int size : {32, 48}) {
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
        const QImage image = icon.pixmap(size).toImage();
        // Sampled one pixel above the centre at each size, where the chevron's tip lies.
        EXPECT_EQ(image.pixelColor(size / 2, size / 2 - 1), QColor(Qt::white)) << size;   // chevron tip
        // Sampled at one eighth of the width on the middle row, which must be the green
        // background.
        EXPECT_EQ(image.pixelColor(size / 8, size / 2), QColor(0x2e, 0xa0, 0x43)) << size;
        // The top-left pixel is fully transparent at each size.
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << size;                              // rounded corner
    }
}

TEST(AppSettings, ContactTextsComeFromTheFileAsUtf8)
{
    ProgramSettings read;
    // Contact text read from the file is converted from UTF-8 to Qt text unchanged.
    read.contact.phone = "电话 123";
    read.database.host = "10.1.2.3";
    const AppSettings settings = appSettings(read);
    EXPECT_EQ(settings.contact.phone, QStringLiteral("电话 123"));
    // reportEmail is left unset in the read settings, and the result must still carry this value.
    EXPECT_EQ(settings.contact.reportEmail, QStringLiteral("report@example.com"));
    EXPECT_EQ(settings.database.host, "10.1.2.3");
}

TEST(AppSettings, AMissingFileIsReportedWithThePlacesLookedAt)
{
    farrowlind::testing::ScriptedDialogs dialogs;
    QTemporaryDir folder;
    const QString missing = folder.filePath(QStringLiteral("typo.ini"));
    AppSettings settings = loadAppSettings(missing);
    // With no file both server hosts stay empty, so the program runs without connecting.
    EXPECT_EQ(settings.database.host, "");
    EXPECT_EQ(settings.ftp.host, "");
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_EQ(dialogs.messages()[0].caption, QStringLiteral("设置"));
    EXPECT_EQ(dialogs.messages()[0].icon, MessageIcon::Warning);
    const QString text = dialogs.messages()[0].text;
    EXPECT_TRUE(text.contains(missing)) << text.toStdString();
    // The example installed beside the program, and the one command that puts it in place.
    const QString example = QDir::cleanPath(QCoreApplication::applicationDirPath()
                                            + QStringLiteral("/../share/doc/farrowlind/farrowlind.ini"));
    // The example path is built from the program's folder, so the message points at the copy
    // installed with it.
    EXPECT_TRUE(text.contains(QStringLiteral("示例设置文件安装在 ") + example)) << text.toStdString();
    // The message gives one command, between CR LF line breaks, that copies the example to the
    // missing path with owner-only mode 600.
    EXPECT_TRUE(text.contains(QStringLiteral("\r\ninstall -D -m 600 %1 %2\r\n").arg(example, missing)))
        << text.toStdString();

    dialogs.clear();
    QFile file(missing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Once the file exists, loading succeeds and raises no warning.
    file.write("[database]\nhost=10.1.2.3\n");
    file.close();
    settings = loadAppSettings(missing);
    EXPECT_EQ(settings.database.host, "10.1.2.3");
    EXPECT_TRUE(dialogs.messages().empty());
}

TEST(AppSettings, AnUnusableValueIsReportedWithItsKeyAndSection)
{
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"[database]\nhost=10.1.2.3\n[ftp]\nport=2l\n", " 中 [ftp] 的 port 不是 1 到 65535 之间的数字：“2l”。"},
        {"[database]\nhost=db1,db2:0\n", " 中 [database] 的 host 有一项不是 主机、主机:端口 或 [地址]:端口 的形式：“db2:0”。"},
    };
    // One path is rewritten for each case, with Truncate so no earlier text remains.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("farrowlind.ini"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh recorder per case, so each case expects exactly one message.
        farrowlind::testing::ScriptedDialogs dialogs;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.text);
        file.close();
        const AppSettings settings = loadAppSettings(path);
        // Even the valid database host in the first case is dropped; a bad value leaves both hosts
        // empty.
        EXPECT_EQ(settings.database.host, "");
        EXPECT_EQ(settings.ftp.host, "");
        ASSERT_EQ(dialogs.messages().size(), 1u);
        const QString text = dialogs.messages()[0].text;
        EXPECT_EQ(dialogs.messages()[0].caption, QStringLiteral("设置"));
        EXPECT_EQ(dialogs.messages()[0].icon, MessageIcon::Warning);
        // The message names the file and then the section, key and bad value.
        EXPECT_TRUE(text.startsWith(QStringLiteral("设置文件 ") + path + QString::fromUtf8(c.shown)))
            << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("程序将不连接服务器运行。"))) << text.toStdString();
    }
}

TEST(SaveDialog, ShowsItsFilterByNameAndListsEveryFile)
{
    QTemporaryDir folder;
    // One name has no dot, to check that the filter lists files without a suffix too.
    for (const char* name : {"seed", "old.torrent"}) {
        QFile file(folder.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QString filterShown;
    QStringList listed;
    // The dialog is modal, so it is found as the application's active modal widget.
    const auto openDialog = []() -> QWidget* { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); };
    farrowlind::testing::whenFound(openDialog, [&](QWidget* shown) {
        auto* dialog = static_cast<QFileDialog*>(shown);
        filterShown = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))->currentText();
        // The folder is read in the background: wait until both files could be there.
        auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
        // Re-reads the list on each poll until at least two names show or qWaitFor times out.
        const bool bothListed = QTest::qWaitFor([&] {
            listed.clear();
            const QModelIndex root = view->rootIndex();
            for (int row = 0; row < view->model()->rowCount(root); ++row)
                listed << view->model()->index(row, 0, root).data().toString();
            return listed.size() >= 2;
        });
        EXPECT_TRUE(bothListed) << listed.join(u'|').toStdString();
        // Rejecting the dialog makes askSaveFile return without a choice.
        dialog->reject();
    }, 3000);   // a file dialog may take a while to come up on a busy machine

    const auto chosen = farrowlind::askSaveFile(
        nullptr, {folder.path(), QString(), QStringLiteral("所有文件 (*)"), QStringLiteral("torrent")});
    EXPECT_EQ(chosen, std::nullopt);
    // The combo shows only the filter's name, without the "(*)" pattern.
    EXPECT_EQ(filterShown.toStdString(), "所有文件");
    listed.sort();
    EXPECT_EQ(listed.join(u'|').toStdString(), "old.torrent|seed");   // a name without a dot too
}
