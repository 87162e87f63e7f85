#pragma once

#include "core/gbk_text.h"

#include <cstdint>

namespace farrowlind {

// Where the catalogue database lives. Filled by the program from its settings file.
struct DatabaseSettings {
    GbkText host;
    std::uint32_t port = 3306;
    GbkText user;
    GbkText password;
    GbkText database = "dunmerecat";
};

// Where the seed files live.
struct FtpSettings {
    GbkText host;
    std::uint32_t port = 21;
    GbkText user;
    GbkText password;
};

} // namespace farrowlind
