#pragma once
// The system's own words for an error code, for messages that say what went wrong.

#include <string>

namespace ruvo::platform::win {

// "<what>: <the system's message> (code N)" for `code`.
std::string error_text(const std::string& what, unsigned long code);
// The same for the calling thread's last error.
std::string last_error_text(const std::string& what);
// The same for a COM result (HRESULT), written in hexadecimal as the system documents them.
std::string hresult_text(const std::string& what, long hr);

}  // namespace ruvo::platform::win
