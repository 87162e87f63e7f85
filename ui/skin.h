#pragma once

namespace farrowlind {

// The program-wide look. Only built-in skin 32 exists: a calm green-grey style for every window
// of the process. Returns false when the skin cannot be applied; the program then keeps the
// platform's standard look and goes on.
class Skin {
public:
    static bool attach(int number);
};

} // namespace farrowlind
