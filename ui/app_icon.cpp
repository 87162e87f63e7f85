/*
 * Builds the program icon once, from two embedded images at 48 and 32 pixels, and returns that
 * shared icon.
 */
#include "ui/app_icon.h"

namespace farrowlind {

QIcon appIcon()
{
    static const QIcon icon = [] {
        QIcon images;
        images.addFile(QStringLiteral(":/icons/icon-48.png"), QSize(48, 48));
        images.addFile(QStringLiteral(":/icons/icon-32.png"), QSize(32, 32));
        return images;
    }();
    return icon;
}

} // namespace farrowlind
