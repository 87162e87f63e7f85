#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace farrowlind::service {

// The statements of a SQL script, split as the mariadb client splits them: a ';' outside quotes
// and comments ends a statement, and a DELIMITER line changes that mark (for bodies of
// triggers and routines). Statements keep their comments; blank or comment-only ones are left out.
std::vector<std::string> sqlStatements(std::string_view script);

} // namespace farrowlind::service
