/*
 * Turns a query into a numbered plain-text list of hits, asking up to three search engines one
 * after another. web_search encodes the query, builds one request per engine with the parser that
 * fits its reply, and returns on the first reply that yields a hit. RSS is cut up by plain string
 * search, while the two HTML pages go through CSS selectors and unwrap_result_link. A failed
 * request or a page without hits only moves on to the next engine, so the caller gets text in
 * either case, with a count of 0 when no engine delivered.
 */
#include "tools/web/web_search.hpp"

#include <array>
#include <functional>

#include "tools/web/css_select.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

// Caps the candidates looked at, not the hits kept: a skipped candidate uses up one of the eight,
// so a parser may return fewer.
constexpr std::size_t kMaxCandidates = 8;
constexpr std::size_t kSnippetChars = 220;

// The text between the first <tag> and the first </tag> after it, as an RSS item holds it.
std::string rss_tag_text(std::string_view part, std::string_view tag) {
    // The match is literal and case-sensitive, so an opening tag with attributes is not found and
    // gives an empty string.
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    const auto start = part.find(open);
    if (start == std::string_view::npos) return {};
    const auto from = start + open.size();
    const auto end = part.find(close, from);
    if (end == std::string_view::npos) return {};
    std::string_view text = util::trim(part.substr(from, end - from));
    // The CDATA opener takes 9 characters and its end 3, hence 12: an empty section of exactly 12
    // gives substr(9, 0). Trimming came before, so blanks inside the section stay.
    if (text.size() >= 12 && text.starts_with("<![CDATA[") && text.ends_with("]]>")) {
        text = text.substr(9, text.size() - 12);
    }
    return std::string(text);
}

// `from` must not be empty, or the search would never advance. Inserted text is not scanned again,
// since the search goes on behind the match in the untouched source.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (true) {
        const auto pos = s.find(from, i);
        if (pos == std::string::npos) break;
        out.append(s, i, pos - i);
        out += to;
        i = pos + from.size();
    }
    out.append(s, i, std::string::npos);
    s = std::move(out);
}

// Feeds escape their text once more often enough ("&amp;amp;") that "&amp;" is unwound until
// none is left; the other entities follow, one after another.
std::string rss_unescape(std::string s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (s.compare(i, 5, "&amp;") == 0) {
            out += '&';
            // Dropping each further "amp;" unwinds repeated escaping in one pass: "&amp;amp;lt;"
            // becomes "&lt;" here and "<" below. `i` may now equal the size, which compare accepts
            // as an empty rest.
            i += 5;
            while (s.compare(i, 4, "amp;") == 0) i += 4;
        } else {
            out += s[i++];
        }
    }
    replace_all(out, "&lt;", "<");
    replace_all(out, "&gt;", ">");
    replace_all(out, "&quot;", "\"");
    replace_all(out, "&#39;", "'");
    return out;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Valid only for characters is_hex accepts; anything else would fall through to the upper-case
// formula and give a meaningless number.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

std::string trimmed_text(const HtmlNode* node) {
    return std::string(util::trim(text_content(node)));
}

// One attempt at one engine. `name` only serves the log, and `parse` receives the body after
// response_text has made it UTF-8.
struct EngineRequest {
    const char* name;
    std::string url;
    std::string referer;  // empty: none sent
    std::function<std::vector<SearchHit>(std::string_view)> parse;
};

}  // namespace

std::string encode_query(std::string_view query) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Three output characters per byte is the worst case, so the string never has to grow.
    out.reserve(query.size() * 3);
    for (char ch : query) {
        // Without the cast, bytes from 0x80 up could be negative where char is signed, and `c >>
        // 4` would index outside kHex. The byte 0xC3 gives 12 and 3, so "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::vector<SearchHit> parse_rss_results(std::string_view body) {
    std::vector<SearchHit> hits;
    constexpr std::string_view kItem = "<item>";
    auto pos = body.find(kItem);
    for (std::size_t examined = 0; pos != std::string_view::npos && examined < kMaxCandidates;
         ++examined) {
        const auto from = pos + kItem.size();
        const auto next = body.find(kItem, from);
        // An item runs up to the next "<item>" or to the end of the body; closing tags are not
        // needed. Text ahead of the first item, such as the channel's own title, is never read.
        const std::string_view part = body.substr(
            from, next == std::string_view::npos ? std::string_view::npos : next - from);
        // Must move on before the checks below, because their `continue` would otherwise examine
        // the same item again.
        pos = next;

        std::string title = rss_unescape(rss_tag_text(part, "title"));
        std::string link = rss_unescape(rss_tag_text(part, "link"));
        std::string description = rss_unescape(rss_tag_text(part, "description"));
        if (title.empty() || link.size() <= 3 || !link.starts_with("http")) continue;
        hits.push_back(
            {std::move(title), std::move(link), util::take_chars(description, kSnippetChars)});
    }
    return hits;
}

std::vector<SearchHit> parse_html_results(std::string_view body) {
    auto result_sel = Selector::parse("div.result");
    auto link_sel = Selector::parse("a.result__a");
    auto snippet_sel = Selector::parse("a.result__snippet, .result__snippet");
    if (!result_sel || !link_sel || !snippet_sel) return {};

    HtmlDocument doc(body, true);
    std::vector<SearchHit> hits;
    for (const HtmlNode* result : select_all(doc.document(), *result_sel, kMaxCandidates)) {
        const HtmlNode* link = select_first(result, *link_sel);
        // A block without a title link, or with one that unwraps to nothing, is dropped; a missing
        // snippet merely leaves that field empty.
        if (link == nullptr) continue;
        std::string url = unwrap_result_link(attribute(link, "href"));
        if (url.empty()) continue;
        std::string snippet;
        if (const HtmlNode* s = select_first(result, *snippet_sel)) {
            snippet = util::take_chars(trimmed_text(s), kSnippetChars);
        }
        hits.push_back({trimmed_text(link), std::move(url), std::move(snippet)});
    }
    return hits;
}

std::vector<SearchHit> parse_lite_results(std::string_view body) {
    auto snippet_sel = Selector::parse("td.result-snippet");
    auto link_sel = Selector::parse("a.result-link");
    if (!snippet_sel || !link_sel) return {};

    HtmlDocument doc(body, true);
    std::vector<std::string> snippets;
    // Snippets are separate cells here, not children of the link, so all are gathered first and
    // matched to the links by position.
    for (const HtmlNode* s : select_all(doc.document(), *snippet_sel)) {
        snippets.push_back(util::take_chars(trimmed_text(s), kSnippetChars));
    }
    std::vector<SearchHit> hits;
    const auto links = select_all(doc.document(), *link_sel, kMaxCandidates);
    for (std::size_t p = 0; p < links.size(); ++p) {
        std::string title = trimmed_text(links[p]);
        std::string url = unwrap_result_link(attribute(links[p], "href"));
        // `p` also counts links skipped here, which keeps the pairing aligned: if link 0 has no
        // title, link 1 still gets snippets[1].
        if (title.empty() || url.empty()) continue;
        hits.push_back(
            {std::move(title), std::move(url), p < snippets.size() ? snippets[p] : std::string()});
    }
    return hits;
}

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            // "%2F" gives 2 * 16 + 15 = 47, the slash. An escape cut short at the end, such as
            // "%4", is copied literally.
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    // Repaired only once all bytes are together, since one character may be spread over several
    // escapes.
    return util::to_valid_utf8(bytes);
}

std::string unwrap_result_link(std::string_view href) {
    constexpr std::string_view kParam = "uddg=";
    // Checked before the schemes, because a redirect link can itself start with "http" or "//" and
    // would then be returned unresolved.
    if (const auto at = href.find(kParam); at != std::string_view::npos) {
        std::string_view value = href.substr(at + kParam.size());
        // Cut at "&" before decoding, so that an encoded "%26" inside the target survives:
        // "uddg=a%26b&x=1" gives "a&b".
        value = value.substr(0, value.find('&'));
        return percent_decode(value);
    }
    if (href.size() > 3 && href.starts_with("http")) return std::string(href);
    if (href.starts_with("//")) return "https:" + std::string(href);
    return {};
}

std::string format_search_results(std::string_view query, const std::vector<SearchHit>& hits) {
    std::string out = "Web search results for \"" + std::string(query) + "\":\n";
    for (std::size_t i = 0; i < hits.size(); ++i) {
        // Each hit takes three lines, numbered from 1; an empty snippet still leaves its indented
        // line.
        out += std::to_string(i + 1) + ". " + hits[i].title + "\n   " + hits[i].url + "\n   " +
               hits[i].snippet + "\n";
    }
    out += "\nUse web_fetch on the most relevant URL(s) to read the full text.\n";
    return out;
}

std::string no_results_text(const WebSettings& settings) {
    return "No results parsed (search may be rate-limited). Try web_fetch on a specific URL you "
           "already "
           "know — e.g. a news RSS feed like " +
           strip_trailing_slashes(settings.news_rss_url) +
           "/rss/search?q=YOUR+QUERY&hl=en-US&gl=US&ceid=US:en";
}

ToolResult web_search(const WebSettings& settings, const std::string& query, const CallEnv& env) {
    // One client serves all three attempts, while the 20-second limit applies to each request, so
    // a search can take longer than that in total.
    const util::HttpClient client = make_web_client();
    const std::string q = encode_query(query);
    const std::array<EngineRequest, 3> engines{{
        {"rss", strip_trailing_slashes(settings.search_rss_url) + "/search?q=" + q + "&format=rss",
         "", parse_rss_results},
        {"html", strip_trailing_slashes(settings.search_html_url) + "/html/?q=" + q,
         settings.search_html_home, parse_html_results},
        {"lite", strip_trailing_slashes(settings.search_lite_url) + "/lite/?q=" + q,
         strip_trailing_slashes(settings.search_lite_url) + "/", parse_lite_results},
    }};
    // Array order is the order of preference; later engines are not contacted once one has
    // produced hits.
    for (const auto& engine : engines) {
        util::HttpRequest req;
        req.url = engine.url;
        if (!engine.referer.empty()) req.headers.emplace_back("Referer", engine.referer);
        auto resp = client.send(req, env.stop);
        if (!resp) {
            util::log_info("tools", "search engine unreachable",
                           {{"engine", engine.name}, {"error", resp.error().full()}});
            continue;
        }
        // The HTTP status does not decide anything: an error page is parsed like any other, and
        // its status is logged if no hits come out.
        std::vector<SearchHit> hits = engine.parse(response_text(*resp));
        if (!hits.empty())
            return ToolOutput(format_search_results(query, hits) + cut_note(*resp), hits.size(),
                              hits.front().title);
        util::log_info("tools", "search engine gave no results",
                       {{"engine", engine.name}, {"status", std::to_string(resp->status)}});
    }
    // The count of 0 is what makes the tool's summary show this text instead of a "Found" line.
    return ToolOutput(no_results_text(settings), 0);
}

}  // namespace ruvo::tools
