#include "util/http_client.hpp"

#include <utility>

#include "platform/os/http.hpp"
#include "util/text.hpp"

namespace ruvo::util {
namespace {

// "45 s", "0.3 s".
std::string seconds_text(std::chrono::milliseconds ms) {
    const auto n = ms.count();
    std::string out = std::to_string(n / 1000);
    if (n % 1000 != 0) out += "." + std::to_string((n % 1000) / 100);
    return out + " s";
}

}  // namespace

// Returns the first match, ignoring case. A missing header and one with an empty value both give
// an empty string.
std::string HttpResponse::header(std::string_view name) const {
    std::string lower = ascii_lower(name);
    for (const auto& [k, v] : headers) {
        if (k == lower) return v;
    }
    return {};
}

HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)) {}

Result<HttpResponse> HttpClient::send(const HttpRequest& request, std::stop_token cancel) const {
    // A line break in a header would let a value (say, a pasted key) smuggle in headers.
    for (const auto& [k, v] : request.headers) {
        if (!is_http_token(k)) return Error("invalid HTTP header name");
        if (v.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            return Error("invalid HTTP header " + k);
        }
    }

    os::HttpExchange ex;
    ex.method = ascii_upper(request.method.empty() ? "GET" : request.method);
    if (!is_http_token(ex.method)) return Error("invalid HTTP method");
    ex.url = request.url;
    ex.headers = request.headers;
    ex.body = request.body;
    ex.send_body =
        ex.method != "HEAD" && (ex.method != "GET" || request.has_body || !request.body.empty());
    ex.user_agent = options_.user_agent;
    ex.connect_timeout = options_.connect_timeout;
    ex.total_timeout = options_.total_timeout;
    ex.silence_timeout = options_.silence_timeout;
    ex.follow_redirects = options_.follow_redirects;
    ex.max_body_bytes = options_.max_body_bytes;
    ex.on_data = request.on_data;

    os::HttpOutcome out = os::http_exchange(ex, std::move(cancel));
    switch (out.failure) {
        case os::HttpFailure::cancelled:
            return Error("request cancelled");
        case os::HttpFailure::silent:
            return Error("no reply from the server for " + seconds_text(ex.silence_timeout));
        case os::HttpFailure::failed:
            return Error(out.error);
        case os::HttpFailure::none:
            break;
    }
    HttpResponse response;
    response.status = out.status;
    response.headers = std::move(out.headers);
    response.body = std::move(out.body);
    response.effective_url = std::move(out.effective_url);
    response.body_cut = out.body_cut;
    return response;
}

std::string_view reason_phrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        // Unlisted codes give an empty view, which status_text uses to leave out the phrase.
        default:
            return {};
    }
}

// 404 becomes "404 Not Found"; a code without a phrase, such as 599, becomes just "599", with no
// trailing space.
std::string status_text(int status) {
    std::string out = std::to_string(status);
    auto phrase = reason_phrase(status);
    if (!phrase.empty()) {
        out += ' ';
        out += phrase;
    }
    return out;
}

// Accepts one or more ASCII letters, digits or the listed marks. Spaces, colons, control
// characters and bytes above 0x7F are refused, so a name cannot end early or start another header.
bool is_http_token(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool alnum =
            (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

// Meant for a single component such as a query value, not a whole URL, because it also escapes
// '/', ':' and '&'. "a b/c" becomes "a%20b%2Fc", and multi-byte UTF-8 characters are escaped byte
// by byte.
std::string url_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        // As an unsigned value, c >> 4 stays within 0 to 15; a negative char would index outside
        // kHex.
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace ruvo::util
