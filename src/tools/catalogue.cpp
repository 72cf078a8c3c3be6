/*
 * Builds the list of tools offered to the model, each entry an object of type "function" with a
 * name, a description and a JSON Schema for its parameters. Small helpers make the schema of one
 * parameter, add() wraps them into an entry, and the finished list is built once and then shared.
 * Name lookups read that same list, so a tool counts as known exactly when it is described here.
 * Nothing here runs a tool or checks its arguments; limits in the descriptions are only words to
 * the model.
 */
#include "tools/catalogue.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace ruvo::tools {
namespace {

using util::Json;
using Props = std::vector<std::pair<std::string, Json>>;

// The type name goes in unchecked and must be one JSON Schema knows, such as "string", "integer"
// or "array". The result is a separate object, so the other helpers can add members to it freely.
Json prop(const char* type) {
    Json p = Json::object();
    p["type"] = type;
    return p;
}

// For parameters whose name leaves a question open, such as whether a step number starts at 0 or
// 1.
Json described(const char* type, const char* description) {
    Json p = prop(type);
    p["description"] = description;
    return p;
}

// Keeps the values in the given order: one_of({"left", "right"}) gives
// {"type":"string","enum":["left","right"]}.
Json one_of(std::initializer_list<const char*> values) {
    Json p = prop("string");
    Json list = Json::array();
    for (const char* v : values) list.push_back(v);
    p["enum"] = std::move(list);
    return p;
}

// The element type sits in a nested schema: {"type":"array","items":{"type":"string"}}.
Json string_array() {
    Json p = prop("array");
    p["items"] = prop("string");
    return p;
}

// Both limits are inclusive in JSON Schema, so bounded(1, 10) admits 1 and 10.
Json bounded(int minimum, int maximum) {
    Json p = prop("integer");
    p["minimum"] = minimum;
    p["maximum"] = maximum;
    return p;
}

// Appends one tool to the array. Each name in `required` has to match a key in `props`, and
// nothing checks this: a misspelt one would demand a parameter the schema does not describe. A key
// given twice in `props` keeps its later schema.
void add(Json& tools, const char* name, const char* description, const Props& props,
         const std::vector<std::string>& required) {
    Json parameters = Json::object();
    parameters["type"] = "object";
    // Created as an object even for a tool without parameters, so "properties" is then sent as {}
    // and not as null.
    Json properties = Json::object();
    for (const auto& [key, schema] : props) properties[key] = schema;
    parameters["properties"] = std::move(properties);
    // "required" is left out entirely, not sent empty, when nothing is required.
    if (!required.empty()) {
        Json names = Json::array();
        for (const auto& r : required) names.push_back(r);
        parameters["required"] = std::move(names);
    }
    Json function = Json::object();
    function["name"] = name;
    function["description"] = description;
    function["parameters"] = std::move(parameters);
    Json entry = Json::object();
    entry["type"] = "function";
    entry["function"] = std::move(function);
    tools.push_back(std::move(entry));
}

// Each call gives the name, the description, the parameters and then the names of the required
// ones; a parameter missing from that last list is optional. The raw strings use the delimiter ~
// so that quotes and brackets in a description cannot end it early.
Json build_catalogue() {
    Json tools = Json::array();
    add(tools, "see_screen",
        R"~(Look at the current screen and get a description answering a question. Use this to understand what's on screen before acting on the GUI (it uses a vision model).)~",
        {{"question",
          described("string",
                    "What you want to know about the screen, e.g. 'where is the search box?'")}},
        {"question"});
    // Gives out the numbers that click_ui and type_into_ui take as `index`, so the three
    // descriptions depend on each other and should change together.
    add(tools, "read_ui",
        R"~(PREFERRED for GUI actions: read the real interactive controls of the ACTIVE window from the Windows accessibility tree. Returns a numbered list of elements (buttons, text boxes, links, list items, menu items) with their role and label. Then use click_ui / type_into_ui with the element's number to act on the EXACT control — far more reliable than guessing pixel coordinates.)~",
        {}, {});
    add(tools, "click_ui",
        R"~(Click a specific control by its number from the most recent read_ui result. Always read_ui first.)~",
        {{"index", prop("integer")}, {"double", prop("boolean")}}, {"index"});
    add(tools, "type_into_ui",
        R"~(Focus a specific control (by its read_ui number) and type text into it. Use this for text boxes instead of clicking blindly then typing.)~",
        {{"index", prop("integer")}, {"text", prop("string")}}, {"index", "text"});
    // The 3 to 10 steps are asked for only in the text; the schema accepts an array of any length.
    // The position of a step here is the number check_step refers to, with the first step as 1.
    add(tools, "set_plan",
        R"~(REQUIRED at the start of any multi-step task: write your step-by-step plan (3-10 short steps). The plan is shown to the user, tracked, and checked at the end — a task is only complete when every step is done. Replaces any previous plan.)~",
        {{"steps", string_array()}}, {"steps"});
    add(tools, "check_step",
        R"~(Mark a plan step's outcome as you finish it: done, failed, or skipped (with an optional short note). Keep the plan current — it's how you and the user track progress on long tasks.)~",
        {{"index", described("integer", "step number from set_plan (starting at 1)")},
         {"status", one_of({"done", "failed", "skipped"})},
         {"note", prop("string")}},
        {"index", "status"});
    add(tools, "web_search",
        R"~(Search the web and get a list of result titles, URLs, and snippets. Use this to DISCOVER relevant pages, then read them with web_fetch.)~",
        {{"query", prop("string")}}, {"query"});
    add(tools, "web_fetch",
        R"~(Fetch a web page and return its readable text content (HTML converted to clean text). This is the PREFERRED, reliable way to read/research a web page — do NOT open a browser and scroll to read text.)~",
        {{"url", prop("string")}}, {"url"});
    // Only `url` is required, so a handler must cope with a call that names no method. The
    // approval rule is told to the model here but is not carried out by this entry.
    add(tools, "http_request",
        R"~(Call an HTTP API directly and get the RAW response body (JSON stays JSON). PREFER this over web_fetch for API endpoints: market/stock/crypto prices, exchange rates, product/search APIs, webhooks, any api.* URL. GET/HEAD are free; POST/PUT/PATCH/DELETE ask the user for approval first (they change things).)~",
        {{"url", prop("string")},
         {"method", one_of({"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"})},
         {"headers",
          described("object", R"(optional request headers, e.g. {"Authorization":"Bearer ..."})")},
         {"body", described("string", "optional request body (e.g. JSON string)")}},
        {"url"});
    // The rule of exactly one timing lives in the text alone. The schema requires just `prompt`,
    // so a call with both in_minutes and daily_at, or with neither, still fits it and is left to
    // the handler.
    add(tools, "schedule_task",
        R"~(Schedule RUVO to AUTOMATICALLY run a task later or on a repeating basis (a reminder or recurring job). Provide the instruction as `prompt`, plus exactly ONE timing: `in_minutes` (run once after N minutes), `daily_at` ('HH:MM' 24h local, runs every day), or `every_minutes` (repeat every N minutes). RUVO will wake up and do it on its own.)~",
        {{"prompt", prop("string")},
         {"in_minutes", prop("integer")},
         {"daily_at", prop("string")},
         {"every_minutes", prop("integer")}},
        {"prompt"});
    add(tools, "list_schedules",
        R"~(List RUVO's scheduled/recurring tasks and when each next runs.)~", {}, {});
    // The id is a string, unlike the integer numbers used for controls and plan steps.
    add(tools, "cancel_schedule", R"~(Cancel a scheduled task by its id (from list_schedules).)~",
        {{"id", prop("string")}}, {"id"});
    add(tools, "capture_screen",
        R"~(Take a screenshot of the primary monitor and save it to disk. Returns the file path and dimensions.)~",
        {}, {});
    add(tools, "recall",
        R"~(Search your long-term memory for anything relevant to a query (past facts, user preferences, learned skills). Do this at the START of a task to reuse what you've learned.)~",
        {{"query", prop("string")}}, {"query"});
    // `tags` and `importance` may be left out. The importance range stands both in the text and in
    // bounded(), so a change has to be made in both places.
    add(tools, "remember",
        R"~(Save something durable to your long-term memory so you get better over time: a fact, a user preference, or a reusable skill/playbook. importance is 1-10.)~",
        {{"kind", one_of({"fact", "preference", "skill", "episode"})},
         {"title", prop("string")},
         {"content", prop("string")},
         {"tags", string_array()},
         {"importance", bounded(1, 10)}},
        {"kind", "title", "content"});
    add(tools, "get_cursor_position",
        R"~(Get the current global mouse cursor position in screen pixels.)~", {}, {});
    add(tools, "move_mouse", R"~(Move the mouse cursor to absolute screen coordinates.)~",
        {{"x", prop("integer")}, {"y", prop("integer")}}, {"x", "y"});
    // Takes no coordinates: the spot is chosen by an earlier move_mouse. Nothing is required, so
    // an empty argument object is a valid call.
    add(tools, "click", R"~(Click the mouse at its current position.)~",
        {{"button", one_of({"left", "right", "middle"})}, {"double", prop("boolean")}}, {});
    add(tools, "type_text",
        R"~(Type a string of text at the current focus, as if typed on the keyboard.)~",
        {{"text", prop("string")}}, {"text"});
    add(tools, "press_keys",
        R"~(Press a key or key combination, e.g. 'enter', 'ctrl+c', 'alt+tab', 'win+r', 'ctrl+shift+escape'.)~",
        {{"keys", prop("string")}}, {"keys"});
    // The sign carries the direction, so an amount of 3 scrolls down and -3 scrolls up; the schema
    // sets no limits on it.
    add(tools, "scroll", R"~(Scroll the mouse wheel. Positive amount scrolls down, negative up.)~",
        {{"amount", prop("integer")}, {"axis", one_of({"vertical", "horizontal"})}}, {"amount"});
    add(tools, "read_file", R"~(Read a UTF-8 text file from disk. Truncated to 20k chars.)~",
        {{"path", prop("string")}}, {"path"});
    add(tools, "list_dir", R"~(List the entries of a directory.)~", {{"path", prop("string")}},
        {"path"});
    add(tools, "find_files",
        R"~(Search a folder RECURSIVELY for files whose NAME contains a substring (case-insensitive). Returns matching full paths (max 50). Use this to locate a file when you don't know its exact location.)~",
        {{"dir", described("string", R"(root folder to search, e.g. C:\\Users\\me\\Documents)")},
         {"name_contains", prop("string")}},
        {"dir", "name_contains"});
    add(tools, "list_processes",
        R"~(List running processes, optionally filtered by a case-insensitive name substring.)~",
        {{"filter", prop("string")}}, {});
    add(tools, "clipboard_get", R"~(Read the current text contents of the Windows clipboard.)~", {},
        {});
    // `title` is listed first but is optional; only `body` has to be present.
    add(tools, "notify", R"~(Show a Windows toast notification from RUVO.)~",
        {{"title", prop("string")}, {"body", prop("string")}}, {"body"});
    // Typed "number" rather than "integer", so 0.5 is a valid pause. The maximum of 30 is stated
    // in the text and not in the schema.
    add(tools, "wait", R"~(Pause for a number of seconds (max 30) to let the UI settle.)~",
        {{"seconds", prop("number")}}, {"seconds"});
    // `args` is one string, not an array, so several arguments arrive together in a single value.
    add(tools, "launch",
        R"~(Open an application, file, folder, or URL via Windows Start-Process.)~",
        {{"target", prop("string")}, {"args", prop("string")}}, {"target"});
    add(tools, "run_powershell",
        R"~(Run a PowerShell command and return its stdout/stderr. Powerful - use carefully.)~",
        {{"command", prop("string")}}, {"command"});
    // `append` is optional, so the handler decides what its absence means.
    add(tools, "write_file",
        R"~(Write (or append) UTF-8 text to a file, creating parent directories as needed.)~",
        {{"path", prop("string")}, {"content", prop("string")}, {"append", prop("boolean")}},
        {"path", "content"});
    add(tools, "clipboard_set", R"~(Set the Windows clipboard text.)~", {{"text", prop("string")}},
        {"text"});
    // `spec` is typed only as an object because its shape depends on `format`: xlsx has sheets,
    // docx and pdf have blocks, pptx has slides. The description is the one place here that tells
    // the model those shapes, so it must follow any change in what the document writer accepts.
    add(tools, "create_document",
        R"~(Create a REAL, valid Office/PDF file. ALWAYS use this for xlsx/docx/pptx/pdf — NEVER write_file for those (it corrupts them). Give `format`, an absolute `path` (e.g. C:\\Users\\me\\Downloads\\report.xlsx), and a `spec` object. Shapes — xlsx: {"sheets":[{"name":str,"headers":[str],"rows":[[cell,...]]}]}. docx & pdf: {"title":str,"blocks":[{"h1"|"h2"|"h3"|"p":str} | {"bullets":[str]} | {"table":{"headers":[str],"rows":[[cell,...]]}}]}. pptx: {"deck_title":str,"slides":[{"title":str,"bullets":[str],"notes":str}]}.)~",
        {{"format", one_of({"xlsx", "docx", "pptx", "pdf"})},
         {"path", prop("string")},
         {"spec", prop("object")}},
        {"format", "path", "spec"});
    add(tools, "zip_path",
        R"~(Create a .zip archive from a folder (recursively) or a single file. ALWAYS use this to make a zip — do NOT hand-write Compress-Archive in run_powershell (its quoting breaks on paths with spaces). Provide the source folder/file and the destination .zip path.)~",
        {{"source", prop("string")}, {"dest", prop("string")}}, {"source", "dest"});
    return tools;
}

const Json& catalogue() {
    // Built on the first call; C++ guarantees that this happens once even when several threads
    // arrive together. The list is const afterwards, so it can be read without a lock.
    static const Json tools = build_catalogue();
    return tools;
}

}  // namespace

// Returns a full copy, so a caller may filter or extend its list without changing what
// is_catalogue_tool sees.
Json tool_catalogue() {
    return catalogue();
}

bool is_catalogue_tool(std::string_view name) {
    const Json& tools = catalogue();
    return std::any_of(tools.begin(), tools.end(), [&](const Json& entry) {
        // at() throws on a missing key, but add() writes both keys into every entry. get_ref
        // compares the stored string without copying it, and the match is exact: "Click" does not
        // find "click".
        return entry.at("function").at("name").get_ref<const std::string&>() == name;
    });
}

// Looks only in SHELL_TOOLS, a list separate from the catalogue, so a tool added above is not a
// shell tool until its exact name is put there too.
bool is_shell_tool(std::string_view name) {
    return std::find(SHELL_TOOLS.begin(), SHELL_TOOLS.end(), name) != SHELL_TOOLS.end();
}

}  // namespace ruvo::tools
