#pragma once

#include <QDialog>
#include <QRect>
#include <QString>

#include <initializer_list>
#include <optional>
#include <vector>

#include "core/account_service.h"
#include "core/gbk_text.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace farrowlind {

// "用户注册": registers a new account; never logs anyone in. Opened modal with exec().
class RegisterWindow : public QDialog {
    Q_OBJECT
public:
    explicit RegisterWindow(AccountService& accounts, QWidget* parent = nullptr);

private slots:
    void onRegister();
    void onBack();

private:
    AccountService& accounts_;
    QLineEdit* accountBox_ = nullptr;
    QLineEdit* passwordBox_ = nullptr;
    QLineEdit* passwordAgainBox_ = nullptr;
    QLineEdit* qqBox_ = nullptr;
    QLineEdit* telBox_ = nullptr;
};

// The controls of the two account windows (log-in and registration), built alike.
namespace accountform {

// A bold 14-pixel "宋体" label, one line, left-aligned, cut off at its edges.
QLabel* addLabel(QWidget* window, const QString& name, const QString& text, QRect place);
// A single-line box that takes only what GBK can hold.
QLineEdit* addTextBox(QWidget* window, const QString& name, QRect place);
// The same, showing "*" for every character.
QLineEdit* addPasswordBox(QWidget* window, const QString& name, QRect place);
// A push button that is never the default, so that Enter means nothing by itself.
QPushButton* addButton(QWidget* window, const QString& name, const QString& text, QRect place);

// The boxes' texts as GBK, exactly as typed and in order; nullopt, after telling the user, when
// one of them holds a character that GBK cannot (the validator lets none be typed, but a text
// may arrive by other means).
std::optional<std::vector<GbkText>> gbkTexts(QWidget* window,
                                             std::initializer_list<const QLineEdit*> boxes);

} // namespace accountform

} // namespace farrowlind
