/*
 * Gives fixed-size top-level windows their frame. clientSizeFor takes the designed frame off the
 * designed outer size; applyFixedFrame sets the window flags, that size, the icon and an Esc
 * shortcut, then centres the window. centreOnScreen is also called on its own, as runTransfer
 * does.
 */
#include "ui/window_frame.h"

#include "ui/app_icon.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QWidget>

namespace farrowlind {
namespace {

// Borders of 3 pixels on each side and a caption of 25 above.
constexpr int designedFrameWidth = 6;
// A designed outer size of 290 by 310 gives a client area of 284 by 279.
constexpr int designedFrameHeight = 31;

} // namespace

QSize clientSizeFor(QSize designedOuterSize)
{
    return {designedOuterSize.width() - designedFrameWidth,
            designedOuterSize.height() - designedFrameHeight};
}

void applyFixedFrame(QWidget* window, QSize designedOuterSize, CaptionButtons buttons,
                     TaskBarEntry entry)
{
    // Only a Qt::Window gets a task bar entry of its own.
    const Qt::WindowFlags kind = entry == TaskBarEntry::Own ? Qt::Window : Qt::Dialog;
    Qt::WindowFlags flags = kind | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                            | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                            | Qt::MSWindowsFixedSizeDialogHint;
    if (buttons == CaptionButtons::CloseAndMinimise)
        flags |= Qt::WindowMinimizeButtonHint;
    window->setWindowFlags(flags);
    // The size has to be set before centring, because centreOnScreen centres the window's current
    // size.
    window->setFixedSize(clientSizeFor(designedOuterSize));
    window->setWindowIcon(appIcon());

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    // Esc closes the window only while that window is active.
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);

    centreOnScreen(window);
}

void centreOnScreen(QWidget* window)
{
    // Falls back to the primary screen; with no screen at all, the window stays where it is.
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame(QPoint(0, 0), window->size());
    // The available geometry leaves out task bars and docks.
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

} // namespace farrowlind
