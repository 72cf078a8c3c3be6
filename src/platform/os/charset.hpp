#pragma once
// Text in a legacy character set, as web pages declare it, converted to UTF-8 with the
// system's own tables: iconv on Linux, the code pages on Windows.

#include <optional>
#include <string>
#include <string_view>

namespace ruvo::os {

// `bytes` in the character set named `charset` (a name as pages write it, in any case:
// "windows-1251", "shift_jis", "koi8-r", "gbk", "euc-kr", "big5", "iso-8859-2", "utf-16le"
// and the like), as UTF-8. Bytes the set cannot decode become U+FFFD (on Windows the
// multi-byte code pages put their own default character). Nothing when the system does not
// know the name.
std::optional<std::string> charset_to_utf8(std::string_view bytes, std::string_view charset);

}  // namespace ruvo::os
