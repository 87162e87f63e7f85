// The entry point of every window test: one QApplication for the whole run, with the program's
// fonts and skin, so that the windows are built as the real program builds them.
#include "ui/fonts.h"
#include "ui/skin.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    farrowlind::installFontFallbacks();
    farrowlind::Skin::attach(32);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
