#include "util/http_client.hpp"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "util/text.hpp"

namespace ruvo::util {
namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using SteadyClock = std::chrono::steady_clock;

struct Transfer {
    HttpResponse response;
    std::size_t max_body = 0;
    std::stop_token cancel;
    CURL* curl = nullptr;
    const std::function<void(int, std::string_view)>* on_data = nullptr;
    std::chrono::milliseconds silence{0};
    SteadyClock::time_point last_byte = SteadyClock::now();
    bool went_silent = false;
};

// "45 s", "0.3 s".
std::string seconds_text(std::chrono::milliseconds ms) {
    const auto n = ms.count();
    std::string out = std::to_string(n / 1000);
    if (n % 1000 != 0) out += "." + std::to_string((n % 1000) / 100);
    return out + " s";
}

int status_so_far(CURL* c) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return static_cast<int>(status);
}

size_t on_body(char* ptr, size_t size, size_t nmemb, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * nmemb;
    t->last_byte = SteadyClock::now();
    if (t->on_data != nullptr && *t->on_data)
        (*t->on_data)(status_so_far(t->curl), std::string_view(ptr, n));
    if (t->max_body != 0 && t->response.body.size() + n > t->max_body) {
        // Keep what fits, then end the transfer: a short count makes libcurl stop.
        t->response.body.append(ptr, t->max_body - t->response.body.size());
        t->response.body_cut = true;
        return 0;
    }
    t->response.body.append(ptr, n);
    return n;
}

size_t on_header(char* ptr, size_t size, size_t nmemb, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->last_byte = SteadyClock::now();
    std::string_view line(ptr, size * nmemb);
    if (line.starts_with("HTTP/")) {
        // A new status line: a redirect or 100-continue; keep only the last response's headers.
        t->response.headers.clear();
        return size * nmemb;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        t->response.headers.emplace_back(ascii_lower(trim(line.substr(0, colon))),
                                         std::string(trim(line.substr(colon + 1))));
    }
    return size * nmemb;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancel.stop_requested()) return 1;
    if (t->silence.count() > 0 && SteadyClock::now() - t->last_byte > t->silence) {
        t->went_silent = true;
        return 1;
    }
    return 0;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
    std::string lower = ascii_lower(name);
    for (const auto& [k, v] : headers) {
        if (k == lower) return v;
    }
    return {};
}

HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)) {
    global_init();
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request, std::stop_token cancel) const {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return Error("could not start an HTTP transfer");
    CURL* c = curl.get();

    Transfer t;
    t.cancel = std::move(cancel);
    t.curl = c;
    t.on_data = &request.on_data;
    t.silence = options_.silence_timeout;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Only the web: a URL picked by the model must not read local files (file://) or reach
    // other protocols, neither directly nor through a redirect.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (!options_.user_agent.empty())
        curl_easy_setopt(c, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    const std::string method = ascii_upper(request.method.empty() ? "GET" : request.method);
    if (method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        const bool send_body = method != "GET" || request.has_body || !request.body.empty();
        if (send_body) {
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
            if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
    }

    // A line break in a header would let a value (say, a pasted key) smuggle in headers.
    for (const auto& [k, v] : request.headers) {
        if (!is_http_token(k)) return Error("invalid HTTP header name");
        if (v.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            return Error("invalid HTTP header " + k);
        }
    }

    curl_slist* raw_headers = nullptr;
    bool has_content_type = false;
    for (const auto& [k, v] : request.headers) {
        if (ascii_lower(k) == "content-type") has_content_type = true;
        raw_headers = curl_slist_append(raw_headers, (k + ": " + v).c_str());
    }
    // libcurl would otherwise label every body as a form; an unlabelled body stays unlabelled.
    if (!has_content_type) raw_headers = curl_slist_append(raw_headers, "Content-Type:");
    // No "Expect: 100-continue" round trip for larger bodies.
    raw_headers = curl_slist_append(raw_headers, "Expect:");
    std::unique_ptr<curl_slist, SlistDeleter> header_list(raw_headers);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, raw_headers);

    t.max_body = options_.max_body_bytes;
    t.last_byte = SteadyClock::now();
    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_WRITE_ERROR && t.response.body_cut) rc = CURLE_OK;
    if (rc != CURLE_OK) {
        if (rc == CURLE_ABORTED_BY_CALLBACK && t.went_silent) {
            return Error("no reply from the server for " + seconds_text(t.silence));
        }
        if (rc == CURLE_ABORTED_BY_CALLBACK) return Error("request cancelled");
        std::string detail = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
        return Error(detail);
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = static_cast<int>(status);
    char* eff = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff != nullptr) {
        t.response.effective_url = eff;
    }
    return std::move(t.response);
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
        default:
            return {};
    }
}

std::string status_text(int status) {
    std::string out = std::to_string(status);
    auto phrase = reason_phrase(status);
    if (!phrase.empty()) {
        out += ' ';
        out += phrase;
    }
    return out;
}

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

std::string url_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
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
