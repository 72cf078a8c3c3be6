#pragma once
// Base64 with the standard alphabet and padding (RFC 4648 section 4).

#include <optional>
#include <string>
#include <string_view>

namespace ruvo::util {

std::string base64_encode(std::string_view bytes);

// Strict decoding: padding required, no white space, no foreign characters, and the unused
// bits before the padding zero (the one canonical spelling of each byte string).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace ruvo::util
