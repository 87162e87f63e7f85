#pragma once

#include <QValidator>

namespace farrowlind {

// Accepts only text that GBK can hold, so that no typed character turns into '?' on its way to
// the database and two different texts never become the same bytes. Every text box uses it.
class GbkValidator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& input, int& position) const override;

    // The program's one shared instance.
    static GbkValidator* shared();
};

} // namespace farrowlind
