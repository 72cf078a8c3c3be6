// HTTP(S) exchanges over libcurl: its TLS, its redirect rules and the standard proxy
// environment variables.
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "platform/os/http.hpp"

namespace ruvo::os {
namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using SteadyClock = std::chrono::steady_clock;

struct Transfer {
    HttpOutcome outcome;
    std::size_t max_body = 0;
    std::stop_token cancel;
    CURL* curl = nullptr;
    const std::function<void(int, std::string_view)>* on_data = nullptr;
    bool skip_redirect_body = false;
    std::chrono::milliseconds silence{0};
    SteadyClock::time_point last_byte = SteadyClock::now();
    bool went_silent = false;
};

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view trimmed(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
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
    const int status = status_so_far(t->curl);
    if (t->skip_redirect_body && status >= 300 && status < 400) return n;
    if (t->on_data != nullptr && *t->on_data) (*t->on_data)(status, std::string_view(ptr, n));
    auto& body = t->outcome.body;
    if (t->max_body != 0 && body.size() + n > t->max_body) {
        // Keep what fits, then end the transfer: a short count makes libcurl stop.
        body.append(ptr, t->max_body - body.size());
        t->outcome.body_cut = true;
        return 0;
    }
    body.append(ptr, n);
    return n;
}

size_t on_header(char* ptr, size_t size, size_t nmemb, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->last_byte = SteadyClock::now();
    std::string_view line(ptr, size * nmemb);
    if (line.starts_with("HTTP/")) {
        // A new status line: a redirect or 100-continue; keep only the last response's headers.
        t->outcome.headers.clear();
        return size * nmemb;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(trimmed(line.substr(0, colon)));
        for (char& c : name) c = lower(c);
        t->outcome.headers.emplace_back(std::move(name),
                                        std::string(trimmed(line.substr(colon + 1))));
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

bool is_redirect(int status) {
    return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 ||
           status == 308;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

HttpOutcome failed(std::string error) {
    HttpOutcome out;
    out.failure = HttpFailure::failed;
    out.error = std::move(error);
    return out;
}

// One transfer. With `follow` false and `next` given, a redirect's address is stored there
// and its body is neither kept nor handed on.
HttpOutcome transfer(const HttpExchange& ex, const std::stop_token& cancel, bool follow,
                     std::string* next) {
    global_init();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return failed("could not start an HTTP transfer");
    CURL* c = curl.get();

    Transfer t;
    t.cancel = cancel;
    t.skip_redirect_body = next != nullptr;
    t.curl = c;
    t.on_data = &ex.on_data;
    t.silence = ex.silence_timeout;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(c, CURLOPT_URL, ex.url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ex.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(ex.total_timeout.count()));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(kMaxHttpRedirects));
    // Only the web: a URL picked by the model must not read local files (file://) or reach
    // other protocols, neither directly nor through a redirect.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (!ex.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, ex.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    if (ex.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (ex.send_body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex.body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, ex.body.data());
        if (ex.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, ex.method.c_str());
    } else if (ex.method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, ex.method.c_str());
    }

    curl_slist* raw_headers = nullptr;
    bool has_content_type = false;
    for (const auto& [k, v] : ex.headers) {
        if (same_name(k, "content-type")) has_content_type = true;
        raw_headers = curl_slist_append(raw_headers, (k + ": " + v).c_str());
    }
    // libcurl would otherwise label every body as a form; an unlabelled body stays unlabelled.
    if (!has_content_type) raw_headers = curl_slist_append(raw_headers, "Content-Type:");
    // No "Expect: 100-continue" round trip for larger bodies.
    raw_headers = curl_slist_append(raw_headers, "Expect:");
    std::unique_ptr<curl_slist, SlistDeleter> header_list(raw_headers);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, raw_headers);

    t.max_body = ex.max_body_bytes;
    t.last_byte = SteadyClock::now();
    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_WRITE_ERROR && t.outcome.body_cut) rc = CURLE_OK;
    if (rc != CURLE_OK) {
        HttpOutcome out;
        if (rc == CURLE_ABORTED_BY_CALLBACK) {
            out.failure = t.went_silent ? HttpFailure::silent : HttpFailure::cancelled;
            return out;
        }
        return failed(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
    }
    t.outcome.status = status_so_far(c);
    char* eff = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff != nullptr) {
        t.outcome.effective_url = eff;
    }
    char* location = nullptr;
    if (next != nullptr && is_redirect(t.outcome.status) &&
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
        *next = location;
        t.outcome.body.clear();
    }
    return std::move(t.outcome);
}

// Scheme, host and port of `url`: where credentials may go.
std::string origin_of(const std::string& url) {
    CURLU* u = curl_url();
    if (u == nullptr) return {};
    std::string out;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
            char* text = nullptr;
            if (curl_url_get(u, part, &text, CURLU_DEFAULT_PORT) == CURLUE_OK && text != nullptr) {
                out += text;
                curl_free(text);
            }
            out += '|';
        }
    }
    curl_url_cleanup(u);
    for (char& ch : out) ch = lower(ch);
    return out;
}

}  // namespace

HttpOutcome http_exchange(const HttpExchange& ex, std::stop_token cancel) {
    // libcurl follows GET, HEAD and POST as browsers do. Any other method it would send again
    // on every hop, even where it drops the body (a 303 answer to a PUT), so those redirects
    // are followed here, with the same rules.
    if (!ex.follow_redirects || ex.method == "GET" || ex.method == "HEAD" || ex.method == "POST")
        return transfer(ex, cancel, ex.follow_redirects, nullptr);
    const auto started = SteadyClock::now();
    const std::string first = origin_of(ex.url);
    HttpExchange hop = ex;
    for (int redirects = 0;; ++redirects) {
        std::string next;
        HttpOutcome out = transfer(hop, cancel, false, &next);
        if (out.failure != HttpFailure::none || next.empty()) return out;
        if (redirects == kMaxHttpRedirects)
            return failed("Maximum (" + std::to_string(kMaxHttpRedirects) + ") redirects followed");
        if (ex.total_timeout.count() > 0) {
            const auto left =
                ex.total_timeout -
                std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started);
            if (left.count() <= 0) return failed("Operation timed out after redirects");
            hop.total_timeout = left;
        }
        const bool to_get = out.status == 303;
        HttpHeaderList headers;
        const bool elsewhere = origin_of(next) != first;
        for (auto& [k, v] : hop.headers) {
            if (to_get && (same_name(k, "content-type") || same_name(k, "content-length")))
                continue;
            if (elsewhere && (same_name(k, "authorization") || same_name(k, "cookie"))) continue;
            headers.emplace_back(k, v);
        }
        hop.headers = std::move(headers);
        hop.url = std::move(next);
        if (to_get) {
            hop.method = "GET";
            hop.send_body = false;
            hop.body.clear();
        }
    }
}

}  // namespace ruvo::os
