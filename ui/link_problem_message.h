#pragma once

#include "core/catalogue_access.h"

#include <QString>

class QWidget;

namespace farrowlind {

// The message for what kept an operation from its usual result; empty for none.
QString linkProblemText(LinkProblem problem);

// Shows that message over `over` when the catalogue reports such a problem; false when there is
// none, and the operation's own outcome is then what the user sees.
bool showLinkProblem(QWidget* over, const CatalogueAccess& access);

} // namespace farrowlind
