/*
 * Fetches a page directly, turns its HTML into text and returns that if there is enough of it.
 * Otherwise the same address goes through the reader service, whose text is taken as it comes,
 * without HTML conversion. If that yields too little or fails, the short direct result is used
 * after all, and an error is returned only when the direct request failed too.
 */
#include "tools/web/web_fetch.hpp"

#include <optional>

#include "tools/web/html_text.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

constexpr std::size_t kTextChars = 12'000;
constexpr std::size_t kDirectEnough = 199;  // more than this: no need for the reader
// Compared with ">", so reader text is accepted from 100 characters on.
constexpr std::size_t kReaderEnough = 99;
constexpr std::size_t kWrapColumns = 100;

struct DirectPage {
    std::string status;
    std::string text;  // converted and trimmed
    std::string cut;   // the note of a cut download, or empty
};

// The page text, about the address it came from.
ToolOutput page(const std::string& url, std::string text) {
    return ToolOutput(std::move(text), std::nullopt, url);
}

}  // namespace

ToolResult web_fetch(const WebSettings& settings, const std::string& url, const CallEnv& env) {
    const std::string u = normalize_url(url);
    const util::HttpClient client = make_web_client();

    // Filled by any response, whatever its status, and empty only when the request failed; the
    // last fallback relies on this.
    std::optional<DirectPage> direct;
    util::HttpRequest req;
    req.url = u;
    auto resp = client.send(req, env.stop);
    if (resp) {
        const std::string converted = html_to_text(response_text(*resp), kWrapColumns);
        direct = DirectPage{util::status_text(resp->status), std::string(util::trim(converted)),
                            cut_note(*resp)};
        // The status plays no part: a 404 page with 200 characters of text is returned here, its
        // status in front.
        if (util::char_count(direct->text) > kDirectEnough) {
            return page(u, "[" + direct->status + "] " + u + "\n\n" +
                               util::take_chars(direct->text, kTextChars) + direct->cut);
        }
    } else {
        util::log_info("tools", "page request failed",
                       {{"url", u}, {"error", resp.error().full()}});
    }

    util::HttpRequest reader_req;
    reader_req.url = settings.reader_url + u;
    if (auto reader = client.send(reader_req, env.stop)) {
        const std::string body = response_text(*reader);
        const std::string_view text = util::trim(body);
        if (util::char_count(text) > kReaderEnough) {
            return page(u, "[via reader] " + u + "\n\n" + util::take_chars(text, kTextChars) +
                               cut_note(*reader));
        }
    } else {
        util::log_info("tools", "page reader request failed",
                       {{"url", u}, {"error", reader.error().full()}});
    }

    if (direct) {
        // At most 199 characters can be left here, so no cut to kTextChars is needed.
        if (!direct->text.empty())
            return page(u, "[" + direct->status + "] " + u + "\n\n" + direct->text + direct->cut);
        return page(u,
                    "[" + direct->status + "] " + u + "\n(no readable text — page may be JS-only)");
    }
    // Only a failed direct request leads here, so resp does hold an error; the reader's failure is
    // only logged.
    return util::Error("web_fetch request failed", resp.error());
}

}  // namespace ruvo::tools
