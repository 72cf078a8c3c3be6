#pragma once
// The one outbound HTTP(S) client, over the system's web stack (platform/os/http.hpp:
// libcurl on Linux with its TLS and the standard proxy environment variables, WinHTTP on
// Windows with Schannel and the user's proxy settings). Only http and https URLs are fetched.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace ruvo::util {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpOptions {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{45'000};  // zero: no limit
    // A transfer that receives no byte (header or body) for this long fails, however long it
    // has run: a slow but steady reply is fine, a server gone quiet is not. Zero: no limit.
    std::chrono::milliseconds silence_timeout{0};
    std::string user_agent;  // empty: none is sent
    bool follow_redirects = true;
    // Bytes of body kept; the transfer ends there and the response says it was cut.
    std::size_t max_body_bytes = 0;  // zero: no limit
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    bool has_body = false;  // send `body` even when it is empty
    // Called with each piece of the response body as it arrives, with the response's status
    // (a streamed reply is read while it is being written). The body is still kept whole.
    std::function<void(int status, std::string_view piece)> on_data;
};

struct HttpResponse {
    int status = 0;
    Headers headers;  // names lower-cased, last response of a redirect chain only
    std::string body;
    std::string effective_url;
    bool body_cut = false;  // the body reached HttpOptions::max_body_bytes; the rest unread

    // First header value with this (case-insensitive) name, or empty.
    std::string header(std::string_view name) const;
};

// The standard reason phrase of an HTTP status ("Not Found" for 404); empty when unknown.
std::string_view reason_phrase(int status);

// "404 Not Found"; just the number when the code has no standard phrase.
std::string status_text(int status);

class HttpClient {
  public:
    explicit HttpClient(HttpOptions options = {});

    // Sends one request. Transport failures (resolve, connect, TLS, time limit, cancel)
    // are errors; any HTTP status is a response. A stop requested on `cancel` aborts the
    // transfer within a fraction of a second.
    Result<HttpResponse> send(const HttpRequest& request, std::stop_token cancel = {}) const;

    const HttpOptions& options() const { return options_; }

  private:
    HttpOptions options_;
};

// An HTTP token (RFC 9110): the form of method and header names.
bool is_http_token(std::string_view text);

// Percent-encodes everything but unreserved characters (RFC 3986).
std::string url_encode(std::string_view text);

}  // namespace ruvo::util
