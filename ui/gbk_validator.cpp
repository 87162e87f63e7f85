/*
 * Tries the whole input's GBK conversion; any character without a GBK form makes it Invalid and
 * the edit is refused, and the cursor position is ignored.
 */
#include "ui/gbk_validator.h"

#include "ui/gbk_codec.h"

#include <QCoreApplication>

namespace farrowlind {

QValidator::State GbkValidator::validate(QString& input, int&) const
{
    return gbkCanHold(input) ? Acceptable : Invalid;
}

GbkValidator* GbkValidator::shared()
{
    // Made on first call and parented to the application object, which must already exist.
    static GbkValidator* validator = new GbkValidator(QCoreApplication::instance());
    return validator;
}

} // namespace farrowlind
