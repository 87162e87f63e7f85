/*
 * Encodes bytes as hex through libsodium and builds a MySQL hex literal from that. It also gives
 * random bytes from libsodium's generator as hex.
 */
#include "core/hex_text.h"

#include <sodium.h>

#include <vector>

namespace farrowlind {

std::string hexOf(const unsigned char* bytes, std::size_t size)
{
    // sodium_bin2hex writes a terminating zero, so the buffer holds one extra byte that pop_back
    // removes. For example, 3 bytes fill 7 chars and leave 6.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

std::string hexOf(std::string_view bytes)
{
    return hexOf(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string sqlHexLiteral(std::string_view bytes)
{
    return "X'" + hexOf(bytes) + "'";
}

std::string randomHex(std::size_t bytes)
{
    // sodium_init runs once, on the first call. If it failed, every later call returns the empty
    // text.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        return {};
    std::vector<unsigned char> random(bytes);
    randombytes_buf(random.data(), random.size());
    return hexOf(random.data(), random.size());
}

} // namespace farrowlind
