#pragma once

#include <QDateTime>
#include <QString>

namespace farrowlind {

// The clock label's text: "2014年10月29日15时3分7秒". Trailing zero parts are left out
// (…15时3分 at 15:03:00, …15时 at 15:00:00, the date alone at midnight); numbers carry no
// leading zeros.
QString clockText(const QDateTime& moment);

} // namespace farrowlind
