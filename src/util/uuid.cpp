/*
 * Draws random bytes from the operating system and formats sixteen of them as UUID text; a failed
 * draw throws, so no caller gets a partly filled result.
 */
#include "util/uuid.hpp"

#include <array>
#include <cstdio>
#include <stdexcept>

#include "platform/os/random.hpp"

namespace ruvo::util {

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (n > 0 && !os::random_bytes(out.data(), n)) {
        throw std::runtime_error("random generator failed");
    }
    return out;
}

std::string new_uuid() {
    std::string b = random_bytes(16);
    // Only the high nibble is forced: 0xA7 becomes 0x47, so the third group starts with '4'.
    b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        // Where char is signed, a byte from 0x80 up would otherwise give a negative index into
        // kHex.
        auto v = static_cast<unsigned char>(b[i]);
        out += kHex[v >> 4];
        out += kHex[v & 0x0F];
    }
    return out;
}

}  // namespace ruvo::util
