/*
 * Recognises an answer that consists of nothing but tool calls and turns it into ToolCall values.
 * The text loses its reasoning block, its form is chosen from how it starts (tagged, fenced or
 * bare JSON), and all three forms end in the same JSON reader. Every step is strict: one part that
 * does not fit makes the whole text an ordinary answer, and calls already gathered are discarded
 * with it.
 */
#include "llm/text_tool_calls.hpp"

#include "util/text.hpp"
#include "util/uuid.hpp"

namespace ruvo::llm {
namespace {

constexpr std::string_view kOpenTag = "<tool_call>";
constexpr std::string_view kCloseTag = "</tool_call>";

struct NamedCall {
    std::string name;
    std::string arguments;
};

// {"name": "...", "arguments": {...}} (or "parameters", as some models write it); arguments
// may also be a string holding the object. Anything else is not a call.
std::optional<NamedCall> call_from_object(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    const Json* body = &j;
    // {"type": "function", "function": {"name": …, "arguments": …}}
    if (auto fn = j.find("function"); fn != j.end() && fn->is_object() && !j.contains("name"))
        body = &*fn;
    auto name = util::json_string(*body, "name");
    if (!name || name->empty()) return std::nullopt;
    // An unexpected key means the object is data that happens to have a name: {"name": "x",
    // "size": 3} stays an answer. For the wrapped form the keys of the inner object are checked.
    for (const auto& [key, value] : body->items()) {
        if (key != "name" && key != "arguments" && key != "parameters" && key != "type" &&
            key != "id")
            return std::nullopt;
    }
    // When both are present, "arguments" wins.
    const Json* args = util::json_member(*body, "arguments");
    if (args == nullptr) args = util::json_member(*body, "parameters");
    NamedCall call{*name, "{}"};
    if (args == nullptr || args->is_null()) return call;
    if (args->is_object()) {
        call.arguments = util::dump_json(*args);
        return call;
    }
    if (args->is_string()) {
        // Parsed only to prove that it holds an object; the model's own text is passed on
        // unchanged.
        Json inner = util::parse_json(args->get<std::string>());
        if (!inner.is_object()) return std::nullopt;
        call.arguments = args->get<std::string>();
        return call;
    }
    return std::nullopt;
}

// One object or a non-empty list of objects, each a call.
bool calls_from_json_text(std::string_view text, std::vector<NamedCall>& out) {
    Json j = util::parse_json(text);
    if (j.is_discarded()) return false;
    if (j.is_object()) {
        auto c = call_from_object(j);
        if (!c) return false;
        out.push_back(std::move(*c));
        return true;
    }
    if (!j.is_array() || j.empty()) return false;
    for (const auto& el : j) {
        auto c = call_from_object(el);
        // Calls before the bad element are already in out, so a caller must ignore out when the
        // result is false.
        if (!c) return false;
        out.push_back(std::move(*c));
    }
    return true;
}

// A reasoning block some models put before their answer.
std::string_view without_thinking(std::string_view text) {
    text = util::trim(text);
    if (!text.starts_with("<think>")) return text;
    auto end = text.find("</think>");
    // A block that never closes is left in place. The text then still starts with "<think>", which
    // matches none of the accepted forms.
    if (end == std::string_view::npos) return text;
    return util::trim(text.substr(end + 8));
}

// ```json\n…\n``` (or ``` with no language) as the whole text.
std::optional<std::string_view> fenced_body(std::string_view text) {
    // The length test keeps the two fences from overlapping: four backticks both start and end
    // with three, and the size minus 6 would wrap.
    if (!text.starts_with("```") || text.size() < 6 || !text.ends_with("```")) return std::nullopt;
    std::string_view inner = text.substr(3, text.size() - 6);
    auto nl = inner.find('\n');
    // The opening line is needed, so a fence written on a single line is not accepted.
    if (nl == std::string_view::npos) return std::nullopt;
    std::string lang = util::ascii_lower(util::trim(inner.substr(0, nl)));
    if (!lang.empty() && lang != "json" && lang != "tool_call" && lang != "tool_code")
        return std::nullopt;
    inner = inner.substr(nl + 1);
    // A further fence inside means more than one block, perhaps with prose between them.
    if (inner.find("```") != std::string_view::npos) return std::nullopt;
    return inner;
}

// Every <tool_call> block in turn, with nothing but white space between and around them.
bool calls_from_tagged(std::string_view text, std::vector<NamedCall>& out) {
    // An empty text would skip the loop and count as success, so it is turned away here.
    if (!text.starts_with(kOpenTag)) return false;
    while (!text.empty()) {
        if (!text.starts_with(kOpenTag)) return false;
        auto close = text.find(kCloseTag);
        if (close == std::string_view::npos) return false;
        std::string_view inner = util::trim(text.substr(kOpenTag.size(), close - kOpenTag.size()));
        // Some fenced JSON may sit inside the tags as well; without a fence the inner text is read
        // as it is.
        if (auto fenced = fenced_body(inner)) inner = *fenced;
        if (!calls_from_json_text(inner, out)) return false;
        // Trimmed so that the next block starts at position 0. Prose after a block fails the test
        // at the top of the loop.
        text = util::trim(text.substr(close + kCloseTag.size()));
    }
    return true;
}

}  // namespace

std::set<std::string> catalogue_tool_names(const Json& tools) {
    std::set<std::string> names;
    if (!tools.is_array()) return names;
    for (const auto& t : tools) {
        if (auto n = util::json_string(t.value("function", Json::object()), "name"))
            names.insert(*n);
    }
    return names;
}

std::optional<std::vector<ToolCall>> tool_calls_from_text(
    std::string_view text, const std::set<std::string>& known,
    const std::function<std::string()>& new_id) {
    text = without_thinking(text);
    if (text.empty()) return std::nullopt;
    std::vector<NamedCall> found;
    bool ok = false;
    if (text.starts_with(kOpenTag)) {
        ok = calls_from_tagged(text, found);
    } else if (auto fenced = fenced_body(text)) {
        ok = calls_from_json_text(*fenced, found);
    } else if (text.starts_with('{') || text.starts_with('[')) {
        ok = calls_from_json_text(text, found);
    }
    if (!ok || found.empty()) return std::nullopt;
    std::vector<ToolCall> calls;
    for (auto& c : found) {
        // One unknown name refuses all the calls, even known ones before it, so a partly valid
        // list is never run in part.
        if (!known.contains(c.name)) return std::nullopt;
        ToolCall call;
        call.id = new_id();
        call.function.name = std::move(c.name);
        call.function.arguments = std::move(c.arguments);
        calls.push_back(std::move(call));
    }
    return calls;
}

std::string new_tool_call_id() {
    std::string hex;
    for (char c : util::new_uuid()) {
        if (c != '-') hex += c;
    }
    // A UUID in its usual form has 32 hex digits once the hyphens are gone, enough for the 24
    // taken.
    return "call_" + hex.substr(0, 24);
}

}  // namespace ruvo::llm
