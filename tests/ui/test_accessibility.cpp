// What a screen reader and a keyboard user meet in the four windows: the names and descriptions
// on the accessibility bus, the Tab order, and the list's keys.
#include "core/catalogue_access.h"
#include "core/client_session.h"
#include "core/seed_file_store.h"
#include "tests/support/test_environment.h"
#include "tests/ui/support/scripted_dialogs.h"
#include "tests/ui/support/window_waits.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/register_window.h"
#include "ui/upload_window.h"
#include "ui/user_dialogs.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

// The four windows under test. open() gives back the existing main window and builds each of the
// others anew.
enum class Kind { Main, LogIn, Registration, Upload };

// Labels a case in SCOPED_TRACE output. The empty string after the switch is reached only for a
// value outside the four kinds.
const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::Main: return "main window";
    case Kind::LogIn: return "log-in window";
    case Kind::Registration: return "registration window";
    case Kind::Upload: return "upload window";
    }
    return "";
}

// Records a non-fatal failure that names the object when Qt has no interface for it, but still
// returns null, so callers must check.
QAccessibleInterface* accessible(QObject* object)
{
    QAccessibleInterface* found = QAccessible::queryAccessibleInterface(object);
    EXPECT_NE(found, nullptr) << object->objectName().toStdString();
    return found;
}

// Gives empty text when no interface exists, so the caller's assertion on the text fails instead
// of the test crashing.
QString accessibleText(QObject* object, QAccessible::Text which)
{
    QAccessibleInterface* found = accessible(object);
    return found ? found->text(which) : QString();
}

// The name a control carries in a test's output: its own, or its nearest named owner's for the
// unnamed parts Qt builds inside compound controls (the tab strip's bar).
QString nameOf(const QWidget* widget)
{
    // Climbs past unnamed widgets and Qt's internal "qt_" ones. For example, focus on an unnamed
    // bar inside a named tab widget reports the tab widget's name, which is what the Tab-order
    // lists expect.
    while (widget && (widget->objectName().isEmpty() || widget->objectName().startsWith(u"qt_")))
        widget = widget->parentWidget();
    return widget ? widget->objectName() : QStringLiteral("(none)");
}

// Every text of the interface and of everything below it, as a screen reader can read them.
void collectTexts(QAccessibleInterface* node, QStringList& texts)
{
    if (!node)
        return;
    // Only these three texts are gathered, and empty ones are left out, so the list holds just
    // what a reader would speak.
    for (QAccessible::Text which : {QAccessible::Name, QAccessible::Value, QAccessible::Description})
        if (!node->text(which).isEmpty())
            texts << node->text(which);
    for (int i = 0; i < node->childCount(); ++i)
        collectTexts(node->child(i), texts);
}

// The first interface below `node`, itself included, that `wanted` accepts: depth first, through
// child(i) alone, the way a screen reader's review of a window walks the tree.
QAccessibleInterface* reach(QAccessibleInterface* node, const std::function<bool(QAccessibleInterface*)>& wanted)
{
    // child(i) may give no interface, so an empty branch simply matches nothing.
    if (!node)
        return nullptr;
    if (wanted(node))
        return node;
    // Children are tried in index order and the first match wins, so a match earlier in reading
    // order hides any later one.
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface* found = reach(node->child(i), wanted))
            return found;
    return nullptr;
}

// Runs `act` on the popup menu once it is open.
void whenPopupOpens(std::function<void(QMenu*)> act)
{
    // Polls the application's active popup rather than the window's children, so any open QMenu is
    // met whatever its parent.
    whenFound([]() -> QWidget* { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); },
              [act](QWidget* popup) { act(static_cast<QMenu*>(popup)); });
}

// Each test starts with a fresh catalogue of three seeds and a main window that is shown and
// started. The ScriptedDialogs member answers boxes for the whole test, and TearDown fails the
// test if any box or dialog went unanswered.
class AccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The rows are inserted before the window exists, so its start sequence lists exactly
        // these three. Later checks depend on that count: the find count "1 / 3", and two rows
        // left after one is blocked.
        admin.clearTables();
        for (const char* title : {"first", "second", "third"})
            admin.run(std::string("INSERT INTO dunmerecat.sql_new (`username`, `file_lj`, `title`, `dx`, `donlowd`, `text`)"
                                  " VALUES ('someone', 'a.torrent', '") + title + "', '1KB', '0', 'x')");
        mainWindow = std::make_unique<MainWindow>(access, ContactTexts{});
        // The spy is created before show(), because the start sequence can end before a wait that
        // begins after it.
        QSignalSpy started(mainWindow.get(), &MainWindow::started);
        show(*mainWindow);
        // Allows ten seconds here, where showUntilStarted allows a minute.
        ASSERT_TRUE(!started.isEmpty() || started.wait(10000));   // the list is filled
        // Sets the shared session directly instead of going through the log-in window.
        session.loggedIn = true;   // the upload window is opened only for a logged-in user
    }

    void TearDown() override
    {
        // Unanswered confirmations and file dialogs were answered with Cancel and recorded rather
        // than hanging the test, so they are caught here.
        EXPECT_TRUE(dialogs.unexpected().isEmpty()) << dialogs.unexpected().join(u'\n').toStdString();
    }

    // Waits until the window is active, not just exposed, because the keyboard tests send keys to
    // the focus widget and need this window to hold the focus.
    static void show(QWidget& window)
    {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Each call replaces `other`, which destroys the window the previous case opened. The main
    // window is never rebuilt.
    QWidget& open(Kind kind)
    {
        switch (kind) {
        case Kind::Main: return *mainWindow;
        case Kind::LogIn: other = std::make_unique<LoginWindow>(access, *mainWindow); break;
        case Kind::Registration: other = std::make_unique<RegisterWindow>(access); break;
        case Kind::Upload: other = std::make_unique<UploadWindow>(access, mainWindow.get()); break;
        }
        show(*other);
        return *other;
    }

    // The same lookup as seedList(), done again on each call rather than cached.
    QTableView* list() { return mainWindow->findChild<QTableView*>(QStringLiteral("超级列表框1")); }
    int selectedRow()
    {
        // selectedRows() counts only rows with every column selected, so -1 means no whole row is
        // selected.
        const QModelIndexList rows = list()->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.constFirst().row();
    }
    void selectRow(int row)
    {
        // Clicks the middle of column 2, the column that holds the title in the row checks below.
        // This goes through the view's own mouse handling, as a user's click would, rather than
        // setting the selection in code.
        const QPoint centre = list()->visualRect(list()->model()->index(row, 2)).center();
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, centre);
    }

    // Declared first, so it is built before the windows and destroyed after them. It stays the
    // installed answerer for everything they show.
    ScriptedDialogs dialogs;
    AdminDb admin;
    // Its session is the one the windows consult. `session` refers to it so that tests can change
    // the log-in state directly.
    DirectCatalogueAccess access{databaseSettings(), ftpSettings()};
    ClientSession& session = access.session();
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<QWidget> other;
};

// --- Names -------------------------------------------------------------------------------------

TEST_F(AccessibilityTest, EveryEditBoxAndTheListCarryTheirLabelsText)
{
    struct Named {
        const char* control;
        const char* name;
    };
    struct Case {
        Kind kind;
        std::vector<Named> named;
    };
    // For each window, every edit box and item view with the accessible name it must carry. Each
    // name must also begin its label's text.
    const std::vector<Case> cases = {
        {Kind::Main, {{"超级列表框1", "最新种子文件"}, {"findBox", "查找"}}},
        {Kind::LogIn, {{"账号文本框", "账号"}, {"密码文本框", "密码"}}},
        {Kind::Registration, {{"账号文本框", "账号"}, {"密码文本框", "密码"}, {"密码文本框1", "确认密码"},
                              {"QQ文本框", "QQ"}, {"TEL文本框", "手机"}}},
        {Kind::Upload, {{"标题文本框", "种子标题"}, {"描述文本框", "种子描述"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kindName(c.kind));
        QWidget& window = open(c.kind);

        // No box or list is left nameless, including any added later.
        QList<QWidget*> boxes;
        // Header views are item views too, but they belong to the table, so they are left out of
        // the count.
        for (QWidget* child : window.findChildren<QWidget*>())
            if (qobject_cast<QLineEdit*>(child) || qobject_cast<QPlainTextEdit*>(child)
                || (qobject_cast<QAbstractItemView*>(child) && !qobject_cast<QHeaderView*>(child)))
                boxes << child;
        // The count must match the table exactly, so a box added without an entry here fails the
        // test.
        EXPECT_EQ(boxes.size(), static_cast<qsizetype>(c.named.size()));
        for (QWidget* box : boxes)
            EXPECT_FALSE(accessibleText(box, QAccessible::Name).isEmpty()) << nameOf(box).toStdString();

        for (const Named& named : c.named) {
            SCOPED_TRACE(named.control);
            auto* control = window.findChild<QWidget*>(QString::fromUtf8(named.control));
            ASSERT_NE(control, nullptr);
            EXPECT_EQ(accessibleText(control, QAccessible::Name), QString::fromUtf8(named.name));

            // The label beside a box is tied to it, so a reader can go from one to the other.
            // (Qt's table interface reports no relations: the list's name is all it carries.)
            if (qobject_cast<QAbstractItemView*>(control))
                continue;
            // There must be exactly one label relation. startsWith allows the label's text to go
            // on past the name.
            const auto labels = accessible(control)->relations(QAccessible::Label);
            ASSERT_EQ(labels.size(), 1);
            auto* label = qobject_cast<QLabel*>(labels.constFirst().first->object());
            ASSERT_NE(label, nullptr);
            EXPECT_TRUE(label->text().startsWith(QString::fromUtf8(named.name))) << label->text().toStdString();
        }
    }
}

TEST_F(AccessibilityTest, StatusClockAndDescriptionHintAreDescribed)
{
    // Each label's accessible name must follow its current text, while its description stays
    // non-empty.
    for (const char* name : {"标签2", "时间标签"}) {
        SCOPED_TRACE(name);
        auto* label = mainWindow->findChild<QLabel*>(QString::fromUtf8(name));
        ASSERT_NE(label, nullptr);
        EXPECT_FALSE(accessibleText(label, QAccessible::Description).isEmpty());
        EXPECT_EQ(accessibleText(label, QAccessible::Name), label->text());   // what it shows now
    }

    QWidget& upload = open(Kind::Upload);
    auto* description = upload.findChild<QWidget*>(QStringLiteral("描述文本框"));
    ASSERT_NE(description, nullptr);
    // The description is compared word for word with the hint text.
    EXPECT_EQ(accessibleText(description, QAccessible::Description), QStringLiteral("描述请在20字以内"));
}

// --- The tree from the window ------------------------------------------------------------------

TEST_F(AccessibilityTest, WalkingDownFromTheWindowReachesTheFindBoxAndItsCount)
{
    // Ctrl+F opens the find bar, and typing "second" matches one of the three titles. The count
    // label is then expected to read "1 / 3".
    QTest::keyClick(mainWindow.get(), Qt::Key_F, Qt::ControlModifier);
    auto* box = mainWindow->findChild<QLineEdit*>(QStringLiteral("findBox"));
    ASSERT_NE(box, nullptr);
    QTest::keyClicks(box, QStringLiteral("second"));

    QAccessibleInterface* window = accessible(mainWindow.get());
    ASSERT_NE(window, nullptr);
    // Matches role and name together, so static text that shares the box's name cannot be taken
    // for the box.
    const auto named = [](const QString& name, QAccessible::Role role) {
        return [name, role](QAccessibleInterface* node) {
            return node->role() == role && node->text(QAccessible::Name) == name;
        };
    };
    struct Case {
        const char* what;
        QString name;
        QAccessible::Role role;
        QString value;
    };
    const std::vector<Case> cases = {
        {"the box", QStringLiteral("查找"), QAccessible::EditableText, QStringLiteral("second")},
        {"its count", QStringLiteral("1 / 3"), QAccessible::StaticText, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QAccessibleInterface* found = reach(window, named(c.name, c.role));
        ASSERT_NE(found, nullptr) << "not reached from the window: " << c.name.toStdString();
        // While the bar is open, neither node may report itself as invisible.
        EXPECT_FALSE(found->state().invisible);
        EXPECT_EQ(found->text(QAccessible::Value), c.value);
        // Where a reader's review draws it: inside the window, not under the rows.
        EXPECT_TRUE(window->rect().contains(found->rect()));
        // Both rectangles are in screen coordinates, so the count must not overlap the list's
        // rows.
        EXPECT_FALSE(accessible(list()->viewport())->rect().intersects(found->rect()));
        // The way back up leads to the same window.
        QAccessibleInterface* up = found;
        while (up && up != window)
            up = up->parent();
        EXPECT_EQ(up, window);
    }
    // Looked up again outside the loop to check the focus: Ctrl+F must have left the keyboard
    // focus in the box.
    QAccessibleInterface* boxNode = reach(window, named(QStringLiteral("查找"), QAccessible::EditableText));
    ASSERT_NE(boxNode, nullptr);
    EXPECT_TRUE(boxNode->state().focused);

    // Closed, the box is still in the tree, and says it is not shown.
    QTest::keyClick(box, Qt::Key_Escape);
    // After Escape, the node is still reachable by walking the tree; only its invisible state
    // changes.
    boxNode = reach(window, named(QStringLiteral("查找"), QAccessible::EditableText));
    ASSERT_NE(boxNode, nullptr);
    EXPECT_TRUE(boxNode->state().invisible);
}

// --- Keyboard ----------------------------------------------------------------------------------

TEST_F(AccessibilityTest, TabFollowsTheLayoutAndComesRoundAgain)
{
    struct Case {
        Kind kind;
        QStringList order;
    };
    const std::vector<Case> cases = {
        {Kind::Main, {"选择夹1", "按钮4", "按钮5", "按钮6", "超级列表框1", "按钮3", "按钮2", "按钮1"}},
        {Kind::LogIn, {"账号文本框", "密码文本框", "按钮", "按钮2"}},
        {Kind::Registration, {"账号文本框", "密码文本框", "密码文本框1", "QQ文本框", "TEL文本框", "按钮", "按钮2"}},
        {Kind::Upload, {"标题文本框", "描述文本框", "按钮1", "按钮2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kindName(c.kind));
        QWidget& window = open(c.kind);
        // Focus is given with a Tab reason, as if the user had tabbed into the first control.
        auto* first = window.findChild<QWidget*>(c.order.constFirst());
        ASSERT_NE(first, nullptr);
        first->setFocus(Qt::TabFocusReason);

        // `visited` starts with the first control and gains one entry per Tab. After order.size()
        // Tabs the focus must be back at the start. For the log-in window's four controls, five
        // names are recorded and the last equals the first.
        QStringList visited{nameOf(window.focusWidget())};
        for (int i = 0; i < c.order.size(); ++i) {
            QTest::keyClick(window.focusWidget(), Qt::Key_Tab);
            visited << nameOf(window.focusWidget());
        }
        EXPECT_EQ(visited, c.order + QStringList{c.order.constFirst()});

        // One Backtab from the first control must wrap round to the last one.
        QTest::keyClick(window.focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(nameOf(window.focusWidget()), c.order.constLast());
    }
}

TEST_F(AccessibilityTest, TabReachesTheOpenFindBarRightAfterTheList)
{
    QTest::keyClick(mainWindow.get(), Qt::Key_F, Qt::ControlModifier);
    auto* box = mainWindow->findChild<QLineEdit*>(QStringLiteral("findBox"));
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isVisible());
    // The walk starts from the list, the control just before the find box.
    list()->setFocus(Qt::TabFocusReason);
    QStringList visited;
    for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Backtab}) {
        QTest::keyClick(mainWindow->focusWidget(), key);
        visited << nameOf(mainWindow->focusWidget());
    }
    // From the list, Tab goes to the find box and then to 按钮3. Two Backtabs retrace that path back
    // to the list.
    EXPECT_EQ(visited, (QStringList{"findBox", "按钮3", "findBox", "超级列表框1"}));
}

TEST_F(AccessibilityTest, MenuKeyAndShiftF10PopUpTheFileMenuOverTheSelectedRow)
{
    struct Case {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int row;   // -1: no row selected
    };
    const std::vector<Case> cases = {
        {"Menu key", Qt::Key_Menu, Qt::NoModifier, 1},
        {"Shift+F10", Qt::Key_F10, Qt::ShiftModifier, 2},
        {"no row selected", Qt::Key_Menu, Qt::NoModifier, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The selection is cleared on each round so the previous case's row does not carry into
        // the no-row case.
        list()->clearSelection();
        if (c.row >= 0)
            selectRow(c.row);
        list()->setFocus(Qt::TabFocusReason);

        QStringList items;
        // -2 marks that the popup never opened, which keeps it apart from -1, meaning no selected
        // row.
        int selectedWhenShown = -2;
        QRect popupPlace;
        // Armed before the key press, so the polling timer is already pending when the menu opens.
        // The callback reads the menu and closes it.
        whenPopupOpens([&](QMenu* popup) {
            for (QAction* action : popup->actions())
                items << action->text();
            selectedWhenShown = selectedRow();
            popupPlace = popup->geometry();
            popup->close();
        });
        QTest::keyClick(list(), c.key, c.modifiers);

        // The same six items must appear whether or not a row is selected.
        EXPECT_EQ(items, (QStringList{"下载", "屏蔽", "播放", "赞一下", "查看本用户信息", "点我求帮助"}));
        EXPECT_EQ(selectedWhenShown, c.row);
        // Over the row it acts on, or at the list's top left without one.
        const QRect rowPlace = c.row >= 0 ? list()->visualRect(list()->model()->index(c.row, 0))
                                          : QRect(0, 0, 1, 1);
        // visualRect is in viewport coordinates, so it is mapped to screen coordinates to compare
        // with the popup's geometry.
        const QRect onScreen(list()->viewport()->mapToGlobal(rowPlace.topLeft()), rowPlace.size());
        EXPECT_TRUE(onScreen.contains(popupPlace.topLeft()))
            << popupPlace.x() << "," << popupPlace.y() << " not in " << onScreen.x() << ","
            << onScreen.y() << " " << onScreen.width() << "x" << onScreen.height();
    }

    // What the menu then does acts on the selected row, as after the right button.
    selectRow(1);
    // The item is chosen by keyboard: it is made the active action, then Return is pressed.
    whenPopupOpens([](QMenu* popup) {
        for (QAction* action : popup->actions())
            if (action->text() == QStringLiteral("屏蔽"))
                popup->setActiveAction(action);
        QTest::keyClick(popup, Qt::Key_Return);
    });
    QTest::keyClick(list(), Qt::Key_Menu);
    // Row 1 is removed from the three, which leaves two rows, and the row that followed it
    // ("third") moves up into row 1.
    EXPECT_EQ(list()->model()->rowCount(), 2);
    EXPECT_EQ(list()->model()->index(1, 2).data().toString(), QStringLiteral("third"));
}

TEST_F(AccessibilityTest, UpAndDownMoveTheListsSelection)
{
    selectRow(0);
    list()->setFocus(Qt::TabFocusReason);
    std::vector<int> rows;
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up}) {
        QTest::keyClick(list(), key);
        rows.push_back(selectedRow());
    }
    // The third Down stays on the last row (2) instead of wrapping; Up then returns to row 1.
    EXPECT_EQ(rows, (std::vector<int>{1, 2, 2, 1}));
}

// --- Message boxes -----------------------------------------------------------------------------

TEST(MessageBoxOnTheBus, CarriesItsTextAndCaption)
{
    // This test has no ScriptedDialogs, so showMessage is expected to show a real modal
    // QMessageBox. The box is found as the active modal widget, its texts are read, and it is
    // closed through its OK button.
    QWidget owner;
    owner.show();
    QStringList texts;
    const auto openBox = []() -> QWidget* { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); };
    whenFound(openBox, [&](QWidget* shown) {
        auto* box = static_cast<QMessageBox*>(shown);
        collectTexts(QAccessible::queryAccessibleInterface(box), texts);
        box->button(QMessageBox::Ok)->click();
    });
    // The text is passed with \r\n and expected on the bus with \n alone, so a reader meets a
    // single line break.
    EXPECT_TRUE(showMessage(&owner, QStringLiteral("下载失败，\r\n请重试！"), defaultCaption, MessageIcon::Error));
    EXPECT_TRUE(texts.contains(QStringLiteral("下载失败，\n请重试！"))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(defaultCaption)) << texts.join(u'|').toStdString();
}

} // namespace
