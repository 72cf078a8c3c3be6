/*
 * Sends one HTTP request for the model and returns the reply as text, the status in square
 * brackets ahead of the body. The URL and method are normalised first, since both the approval
 * question and the request use them. A method other than GET or HEAD must then pass the approval
 * callback, and the method, headers and body are checked and copied into the request. A refusal
 * comes back as ordinary text, while a bad method, an unusable header or a failed send comes back
 * as an Error.
 */
#include "tools/http_request.hpp"

#include "tools/web_client.hpp"
#include "util/http_client.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

constexpr std::size_t kBodyChars = 12'000;
// Caps only the part of the body quoted in the approval question; the request carries the whole
// body.
constexpr std::size_t kApprovalBodyChars = 400;

// The ranges are spelled out so that the locale has no say; bytes from 128 up, as in UTF-8
// letters, are refused.
bool is_token_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A header value may not carry line breaks or NUL: they would smuggle extra headers.
bool is_header_value(std::string_view v) {
    for (char c : v) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

}  // namespace

bool is_http_token(std::string_view text) {
    // The loop below would accept an empty text, as it finds no bad character in it.
    if (text.empty()) return false;
    for (char c : text) {
        if (!is_token_char(c)) return false;
    }
    return true;
}

ToolResult http_request(const HttpCall& call, const ApprovalFn& approve, const CallEnv& env) {
    const std::string u = normalize_url(call.url);
    // Upper-casing comes before the comparison, so "get" counts as GET and is sent without a
    // question.
    const std::string method = util::ascii_upper(call.method.value_or("GET"));

    if (method != "GET" && method != "HEAD") {
        const std::string action =
            method + " " + u + "\n" + util::take_chars(call.body.value_or(std::string()), kApprovalBodyChars);
        // Without a way to ask, nothing that sends data goes out.
        const bool allowed = approve && approve("http_request", action, std::string(kHttpApprovalReason), env);
        if (!allowed) return std::string(kHttpDeniedText);
    }

    const util::HttpClient client = make_web_client();
    if (!is_http_token(method)) return util::Error("bad method " + method);

    util::HttpRequest req;
    req.method = method;
    req.url = u;
    if (call.headers.is_object()) {
        // A value that is not a string is skipped, so {"X-Count": 5} sends no such header, while
        // one bad name or value stops the whole request.
        for (const auto& [name, value] : call.headers.items()) {
            if (!value.is_string()) continue;
            const std::string& v = value.get_ref<const std::string&>();
            if (!is_http_token(name) || !is_header_value(v)) {
                return util::Error("http_request failed", util::Error("unusable header " + name));
            }
            req.headers.emplace_back(name, v);
        }
    }
    if (call.body) {
        req.body = *call.body;
        // Set apart from the text, so a body that is present but empty still counts as a body.
        req.has_body = true;
    }

    auto resp = client.send(req, env.cancel);
    if (!resp) {
        util::log_info("tools", "http_request failed", {{"url", u}, {"error", resp.error().full()}});
        return util::Error("http_request failed", resp.error());
    }
    const std::string status = util::status_text(resp->status);
    const std::string text = response_text(*resp);
    // Trimming comes before the cut, so leading blanks use up none of the limit and a reply of
    // blanks alone is reported as empty.
    const std::string body = util::take_chars(util::trim(text), kBodyChars);
    if (body.empty()) return "[" + status + "] (empty response body)";
    return "[" + status + "]\n" + body;
}

}  // namespace ruvo::tools
