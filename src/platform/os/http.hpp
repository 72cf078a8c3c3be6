#pragma once
// One HTTP(S) exchange through the system's own web stack (libcurl on Linux, WinHTTP on
// Windows): what util's HttpClient sends once it has checked the request. The rules both
// stacks keep alike are written down here.

#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruvo::os {

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

// Redirects followed at most; the next one fails the exchange.
inline constexpr int kMaxHttpRedirects = 10;

struct HttpExchange {
    std::string method;      // upper case; "HEAD" asks for no body
    std::string url;         // http or https only, and so for every redirect
    HttpHeaderList headers;  // names are tokens and values hold no line break (checked above)
    std::string body;
    bool send_body = false;  // send `body` (a "Content-Length: 0" one too)
    std::string user_agent;  // empty: no User-Agent header unless `headers` has one

    std::chrono::milliseconds connect_timeout{0};  // resolving and connecting; zero: no limit
    std::chrono::milliseconds total_timeout{0};    // the whole exchange; zero: no limit
    // No byte (header or body) for this long ends the exchange. Zero: no limit.
    std::chrono::milliseconds silence_timeout{0};

    // 301, 302 and 303 turn a POST into a GET without its body (303 any method but HEAD);
    // 307 and 308 resend method and body. Authorization and Cookie headers go only to the
    // first address's scheme, host and port.
    bool follow_redirects = true;
    std::size_t max_body_bytes = 0;  // zero: no limit

    // Each piece of the final response's body as it arrives, on the calling thread.
    std::function<void(int status, std::string_view piece)> on_data;
};

enum class HttpFailure {
    none,
    cancelled,  // a stop was requested on the token
    silent,     // silence_timeout passed without a byte
    failed,     // any other transport failure; HttpOutcome::error says which
};

struct HttpOutcome {
    HttpFailure failure = HttpFailure::none;
    std::string error;  // for `failed`: what went wrong, in the stack's words

    int status = 0;
    HttpHeaderList headers;  // names lower-cased, values trimmed; the last response only
    std::string body;
    std::string effective_url;
    bool body_cut = false;  // the body reached max_body_bytes and the rest was not read
};

// Runs the exchange. A stop requested on `cancel` closes the connection and returns within a
// fraction of a second, whatever the server does.
HttpOutcome http_exchange(const HttpExchange& exchange, std::stop_token cancel);

}  // namespace ruvo::os
