/*
 * Registers the three web tools, web_search, web_fetch and http_request, each as one entry of
 * schema, handler and the short phrases shown around a call. The handlers only unpack the JSON
 * arguments and pass them on to the functions that do the network work. The summaries then read
 * the count, subject and text which those functions put into their ToolOutput, so a change to
 * these fields there changes the wording here.
 */
#include "tools/web/web_tools.hpp"

#include <memory>

#include "tools/args.hpp"
#include "tools/phrasing.hpp"
#include "tools/schema.hpp"
#include "tools/web/http_request.hpp"
#include "tools/web/web_client.hpp"
#include "tools/web/web_fetch.hpp"
#include "tools/web/web_search.hpp"
#include "util/text.hpp"

namespace ruvo::tools {

// Takes both arguments by value and moves them into the handlers, which go on using them after
// this function has returned. The approval callback goes to http_request alone.
void register_web_tools(ToolRegistry& registry, WebSettings settings, ApprovalFn approve) {
    // Two handlers need the settings, so they share ownership of one constant copy, which lives as
    // long as either lambda does.
    auto shared = std::make_shared<const WebSettings>(std::move(settings));

    registry.add({
        .name = "web_search",
        .position = 60,
        .description = "Search the web and get a list of result titles, URLs, and snippets. Use "
                       "this to DISCOVER "
                       "relevant pages, then read them with web_fetch.",
        .parameters = schema::object({{"query", schema::of("string")}}, {"query"}),
        .handler = with_string_arg("query",
                                   [shared](const std::string& query, const CallEnv& env) {
                                       return web_search(*shared, query, env);
                                   }),
        .status = says("searching the web..."),
        .describe = says_arg("Searching the web: ", "query", 80, true),
        .summarize =
            [](const ToolOutput& out) {
                // A missing count and a count of 0 are treated alike, so the advice web_search
                // returns without hits becomes the summary, cut to 160. Past this line the count
                // is known to hold a value, which the dereference below relies on.
                if (out.count.value_or(0) == 0) return util::truncate_text(out.text, 160);
                return "Found " + std::to_string(*out.count) +
                       " results — top: " + util::truncate_text(out.subject, 80);
            },
        .effect = [](const Json& args) -> std::optional<CallEffect> {
            // The query itself is given as what is sent, since its text goes out to the search
            // engines.
            return CallEffect{CallEffect::Kind::Sends, phrase_str(args, "query"), ""};
        },
        .outside_source = [](const Json&, const CallEnv&) -> std::optional<std::string> {
            // A fixed label rather than a host, because which engine answers is not known from the
            // arguments.
            return std::string("web search results");
        },
    });
    registry.add({
        .name = "web_fetch",
        .position = 70,
        .description = "Fetch a web page and return its readable text content (HTML converted to "
                       "clean text). This is "
                       "the PREFERRED, reliable way to read/research a web page — do NOT open a "
                       "browser and scroll to "
                       "read text.",
        .parameters = schema::object({{"url", schema::of("string")}}, {"url"}),
        .handler = with_string_arg("url",
                                   [shared](const std::string& url, const CallEnv& env) {
                                       return web_fetch(*shared, url, env);
                                   }),
        .status = says("reading a page..."),
        .describe =
            [](const Json& a) {
                return "Reading the page at " +
                       util::truncate_text(host_of(phrase_str(a, "url")), 60);
            },
        .summarize =
            [](const ToolOutput& out) {
                // The host comes from the result's subject, not from the arguments, which a
                // summary does not receive. The length is counted in characters, so accented text
                // is not overstated as it would be in bytes.
                return "Got the page text from " + host_of(out.subject) + " (" +
                       std::to_string(util::char_count(out.text)) + " chars)";
            },
        .effect = [](const Json& args) -> std::optional<CallEffect> {
            return CallEffect{CallEffect::Kind::Sends, phrase_str(args, "url"), ""};
        },
        .outside_source = [](const Json& args, const CallEnv&) -> std::optional<std::string> {
            return host_of(normalize_url(phrase_str(args, "url")));
        },
    });
    registry.add({
        .name = "http_request",
        .position = 80,
        .description = "Call an HTTP API directly and get the RAW response body (JSON stays JSON). "
                       "PREFER this over "
                       "web_fetch for API endpoints: market/stock/crypto prices, exchange rates, "
                       "product/search APIs, "
                       "webhooks, any api.* URL. GET/HEAD are free; POST/PUT/PATCH/DELETE ask the "
                       "user for approval "
                       "first (they change things).",
        .parameters = schema::object(
            {{"url", schema::of("string")},
             {"method", schema::one_of({"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"})},
             {"headers",
              schema::described(
                  "object", R"(optional request headers, e.g. {"Authorization":"Bearer ..."})")},
             {"body", schema::described("string", "optional request body (e.g. JSON string)")}},
            {"url"}),
        .handler = [approve = std::move(approve)](const Json& args,
                                                  const CallEnv& env) -> ToolResult {
            // The URL is the one required argument; without it the error is returned here and no
            // request or approval question is made.
            auto url = arg_str(args, "url");
            if (!url) return url.error();
            HttpCall call;
            call.url = std::move(*url);
            // An absent method stays empty rather than being filled in, and http_request then uses
            // GET. An absent body likewise differs from an empty one, which is still sent as a
            // body.
            call.method = opt_str(args, "method");
            call.body = opt_str(args, "body");
            if (args.is_object()) {
                // Copied whatever its type; http_request ignores headers that are not an object
                // and skips single values that are not strings.
                if (auto it = args.find("headers"); it != args.end()) call.headers = *it;
            }
            return http_request(call, approve, env);
        },
        .status = says("calling an API..."),
        .describe =
            [](const Json& a) {
                // Falls back to GET just as http_request does, so the phrase names the method
                // really used when none was given.
                return "Calling the " + util::truncate_text(host_of(phrase_str(a, "url")), 60) +
                       " API (" + phrase_opt(a, "method").value_or("GET") + ")";
            },
        .summarize =
            [](const ToolOutput& out) {
                // For an answered request the subject is the bracketed status, with a remark added
                // when the body was empty.
                return "API responded " + out.subject + " (" +
                       std::to_string(util::char_count(out.text)) + " chars of data)";
            },
        .outside_source = [](const Json& args, const CallEnv&) -> std::optional<std::string> {
            return host_of(normalize_url(phrase_str(args, "url")));
        },
    });
}

}  // namespace ruvo::tools
