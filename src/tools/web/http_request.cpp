#include "tools/web/http_request.hpp"

#include "tools/phrasing.hpp"
#include "tools/taint.hpp"
#include "tools/web/web_client.hpp"
#include "util/http_client.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

constexpr std::size_t kBodyChars = 12'000;
constexpr std::size_t kApprovalBodyChars = 400;

}  // namespace

ToolResult http_request(const HttpCall& call, const ApprovalFn& approve, const CallEnv& env) {
    const std::string u = normalize_url(call.url);
    const std::string method = util::ascii_upper(call.method.value_or("GET"));

    // After outside content came in, a request of any method asks: its address alone can
    // carry data away.
    const bool tainted = env.taint != nullptr && env.taint->tainted();
    if ((method != "GET" && method != "HEAD") || tainted) {
        const std::string action =
            method + " " + u + "\n" +
            util::take_chars(call.body.value_or(std::string()), kApprovalBodyChars);
        std::string reason = method != "GET" && method != "HEAD"
                                 ? std::string(kHttpApprovalReason)
                                 : "sends a request to " + host_of(u);
        if (tainted) reason = env.taint->reason(reason);
        // Without a way to ask, nothing that sends data goes out.
        const bool allowed = approve && approve("http_request", action, reason, env);
        if (!allowed)
            return ToolOutput(std::string(kHttpDeniedText), std::nullopt,
                              std::string(kHttpDeniedText));
    }

    const util::HttpClient client = make_web_client();
    if (!util::is_http_token(method)) return util::Error("bad method " + method);

    util::HttpRequest req;
    req.method = method;
    req.url = u;
    if (call.headers.is_object()) {
        for (const auto& [name, value] : call.headers.items()) {
            if (!value.is_string()) continue;
            const std::string& v = value.get_ref<const std::string&>();
            // Names and values that could smuggle extra headers are refused by the client.
            req.headers.emplace_back(name, v);
        }
    }
    if (call.body) {
        req.body = *call.body;
        req.has_body = true;
    }

    auto resp = client.send(req, env.stop);
    if (!resp) {
        util::log_info("tools", "http_request failed",
                       {{"url", u}, {"error", resp.error().full()}});
        return util::Error("http_request failed", resp.error());
    }
    const std::string status = util::status_text(resp->status);
    const std::string text = response_text(*resp);
    const std::string body = util::take_chars(util::trim(text), kBodyChars);
    // The subject is the status line the user sees in the summary.
    if (body.empty()) {
        std::string line = "[" + status + "] (empty response body)";
        return ToolOutput(line, std::nullopt, line);
    }
    return ToolOutput("[" + status + "]\n" + body + cut_note(*resp), std::nullopt,
                      "[" + status + "]");
}

}  // namespace ruvo::tools
