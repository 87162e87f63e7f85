#include "ui/find_bar.h"

#include "ui/form_controls.h"
#include "ui/seed_list_model.h"
#include "ui/seed_list_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>

namespace farrowlind {
namespace {

constexpr int boxWidth = 180;

} // namespace

FindBar::FindBar(SeedListView* list, SeedListModel* model, QWidget* window)
    : list_(list)
    , model_(model)
{
    setObjectName(QStringLiteral("findBar"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    QLabel* caption = addLabel(this, QStringLiteral("findLabel"), QStringLiteral("查找"), {});
    box_ = addTextBox(this, QStringLiteral("findBox"), {});
    box_->setFixedWidth(boxWidth);
    nameByLabel(caption, box_);
    count_ = addLabel(this, QStringLiteral("findCount"), QString(), {});

    // Everything at the left: the list's right edge lies beyond the window's.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(6);
    row->addWidget(caption);
    row->addWidget(box_);
    row->addWidget(count_);
    row->addStretch();

    hide();
    list->setFooter(this);

    auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), window);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, &FindBar::open);
    // Sees every key the window's controls leave to the window, before its shortcuts do.
    window->installEventFilter(this);

    connect(box_, &QLineEdit::textChanged, this, &FindBar::onTextChanged);
    connect(model, &QAbstractItemModel::modelReset, this, &FindBar::showCount);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &FindBar::showCount);
}

// Opening again keeps the last text, selected, so that typing replaces it.
void FindBar::open()
{
    show();
    model_->setFindText(box_->text());
    showCount();
    box_->setFocus(Qt::ShortcutFocusReason);
    box_->selectAll();
}

void FindBar::dismiss()
{
    if (box_->hasFocus())
        list_->setFocus(Qt::OtherFocusReason);
    hide();
    model_->setFindText(QString());
}

void FindBar::onTextChanged()
{
    if (!isHidden())
        model_->setFindText(box_->text());
}

void FindBar::showCount()
{
    count_->setText(QStringLiteral("%1 / %2").arg(model_->rowCount()).arg(model_->listedCount()));
}

// Esc reaches the window's shortcuts as a shortcut override first; taking it here, while the bar
// is open, closes the bar and leaves the window open. It is recognised as the shortcuts
// recognise it: with a second keyboard layout active (an input method's, say) Esc carries a
// modifier that shortcuts disregard, and a stricter test let the window's Esc close it.
bool FindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride && !isHidden()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Cancel)) {
            dismiss();
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace farrowlind
