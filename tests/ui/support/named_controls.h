#pragma once

#include <QString>
#include <QTableView>
#include <QWidget>

#include <gtest/gtest.h>

namespace farrowlind::testing {

// A child of `parent` by the object name its window gives it; a test failure when it is missing.
template <typename T>
T* control(QWidget& parent, const char* name)
{
    T* found = parent.findChild<T*>(QString::fromUtf8(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The main window's list of seeds.
inline QTableView* seedList(QWidget& window)
{
    return window.findChild<QTableView*>(QStringLiteral("超级列表框1"));
}

} // namespace farrowlind::testing
