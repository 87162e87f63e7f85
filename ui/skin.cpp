/*
 * Applies the process-wide Fusion style with a fixed green-grey palette, but only when skin 32 is
 * asked for and an application object exists.
 */
#include "ui/skin.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace farrowlind {
namespace {

constexpr int onlySkin = 32;

QPalette skinPalette()
{
    QPalette palette;
    const QColor face(0xe9, 0xee, 0xe8);
    palette.setColor(QPalette::Window, face);
    palette.setColor(QPalette::Button, face);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::ButtonText, Qt::black);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(0xf4, 0xf7, 0xf3));
    palette.setColor(QPalette::Highlight, QColor(0x2e, 0x8b, 0x57));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Light, Qt::white);
    palette.setColor(QPalette::Midlight, QColor(0xd8, 0xdf, 0xd6));
    palette.setColor(QPalette::Mid, QColor(0xa8, 0xb2, 0xa6));
    palette.setColor(QPalette::Dark, QColor(0x7c, 0x86, 0x7a));
    palette.setColor(QPalette::Shadow, QColor(0x40, 0x46, 0x40));
    palette.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xe1));
    palette.setColor(QPalette::ToolTipText, Qt::black);
    return palette;
}

} // namespace

bool Skin::attach(int number)
{
    // Any other number, or a call before the QApplication exists, returns false with nothing
    // changed.
    if (number != onlySkin || !qApp)
        return false;
    QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"));
    // Fusion may be missing from the styles this build offers. The caller then keeps the platform
    // look.
    if (!style)
        return false;
    QApplication::setStyle(style);
    // The palette is set after the style, so that it is the one the application keeps.
    QApplication::setPalette(skinPalette());
    return true;
}

} // namespace farrowlind
