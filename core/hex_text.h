#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace farrowlind {

// Bytes as lower-case hexadecimal, two digits each.
std::string hexOf(std::string_view bytes);
std::string hexOf(const unsigned char* bytes, std::size_t size);
// Bytes as a MySQL hexadecimal literal (X'…'): binary values reach a statement unchanged and
// need no escaping.
std::string sqlHexLiteral(std::string_view bytes);
// That many random bytes, as hexadecimal; empty when no random source can be had.
std::string randomHex(std::size_t bytes);

} // namespace farrowlind
