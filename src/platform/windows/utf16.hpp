#pragma once
// UTF-8 text to and from the UTF-16 the Windows API speaks.

#include <string>
#include <string_view>

namespace ruvo::os::win {

std::wstring utf16_of(std::string_view utf8);
std::string utf8_of(std::wstring_view utf16);

}  // namespace ruvo::os::win
