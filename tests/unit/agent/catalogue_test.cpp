/*
 * Pins down the tool catalogue that a registry produces: its order, its schema shape and the exact
 * wording of chosen entries. Most tests read one shared registry, either as the Json array from
 * tool_catalogue() or as descriptors with their needs_shell flag. The last test fills a registry
 * of its own, because it adds and replaces tools and would otherwise disturb the others. A change
 * to a tool's name, position, parameters or shell flag therefore has to be matched by the expected
 * lists here.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "agent/tool_set.hpp"
#include "hosts.hpp"

namespace ruvo::tools {
namespace {

using util::Json;

// The registry of every tool, built without services: enough to describe them all. On a
// Windows host the descriptions are the ones the tools were first written with.
const tools::ToolRegistry& all_tools() {
    // Built once, on the first call, and kept until the program ends, so the tests share one
    // registry and must not change it. The const return type holds them to that.
    static const auto registry = [] {
        agent::ToolSetDeps deps;
        // The host has to be set before deps is moved into make_tool_registry, because the
        // descriptions are chosen from it.
        deps.platform.host = testing::windows_host();
        return agent::make_tool_registry(std::move(deps));
    }();
    return *registry;
}

Json tool_catalogue() {
    return all_tools().catalogue();
}

bool is_catalogue_tool(const std::string& name) {
    return all_tools().find(name) != nullptr;
}

// The result points into the array passed in, so the caller must keep that array in a variable.
// Passing tool_catalogue() directly would leave the pointer dangling once the statement ends. An
// unknown name gives null.
const Json* find_tool(const Json& tools, const std::string& name) {
    for (const auto& entry : tools) {
        if (entry["function"]["name"] == name) return &entry["function"];
    }
    return nullptr;
}

TEST(Catalogue, ListsAllToolsInFixedOrder) {
    const std::vector<std::string> expected = {
        "see_screen",      "read_ui",        "click_ui",       "type_into_ui",
        "set_plan",        "check_step",     "web_search",     "web_fetch",
        "http_request",    "schedule_task",  "list_schedules", "cancel_schedule",
        "capture_screen",  "recall",         "remember",       "get_cursor_position",
        "move_mouse",      "click",          "type_text",      "press_keys",
        "scroll",          "read_file",      "list_dir",       "find_files",
        "list_processes",  "clipboard_get",  "notify",         "wait",
        "launch",          "run_powershell", "write_file",     "clipboard_set",
        "create_document", "zip_path"};
    Json tools = tool_catalogue();
    ASSERT_TRUE(tools.is_array());
    std::vector<std::string> names;
    for (const auto& entry : tools) names.push_back(entry["function"]["name"]);
    // Comparing whole vectors catches a lost, extra, doubled or moved tool in one step; 34 names
    // are expected.
    EXPECT_EQ(names, expected);
    for (const auto& name : expected) EXPECT_TRUE(is_catalogue_tool(name)) << name;
    // A second build must equal the first, so producing the catalogue may not depend on, or alter,
    // any state between calls.
    EXPECT_EQ(tool_catalogue(), tools);
}

TEST(Catalogue, EveryEntryIsAWellFormedFunctionSchema) {
    // These tools can be called with no arguments at all. Their schema has to leave out "required"
    // altogether; an empty list would fail the check below. A new tool without mandatory
    // parameters must be added here.
    const std::set<std::string> without_required = {
        "read_ui", "list_schedules", "capture_screen", "get_cursor_position",
        "click",   "list_processes", "clipboard_get"};
    // The temporary array lives as long as the loop does, so the references taken from entry stay
    // valid in the body.
    for (const auto& entry : tool_catalogue()) {
        const std::string name = entry["function"]["name"];
        SCOPED_TRACE(name);
        EXPECT_EQ(entry["type"], "function");
        const Json& fn = entry["function"];
        // A failed ASSERT leaves the whole test, not just this pass, so the tools after the broken
        // one are not checked in that run.
        ASSERT_TRUE(fn["description"].is_string());
        EXPECT_FALSE(fn["description"].get<std::string>().empty());
        const Json& params = fn["parameters"];
        EXPECT_EQ(params["type"], "object");
        ASSERT_TRUE(params["properties"].is_object());
        for (const auto& [key, schema] : params["properties"].items()) {
            EXPECT_TRUE(schema.contains("type")) << key;
        }
        if (without_required.count(name) != 0) {
            EXPECT_FALSE(params.contains("required"));
        } else {
            // Every other tool must name at least one mandatory parameter, and each name must also
            // be defined under properties, or the model would be asked for an argument that has no
            // schema.
            ASSERT_TRUE(params.contains("required"));
            ASSERT_FALSE(params["required"].empty());
            for (const auto& key : params["required"]) {
                EXPECT_TRUE(params["properties"].contains(key.get<std::string>())) << key;
            }
        }
    }
}

TEST(Catalogue, EntriesSerialiseExactly) {
    const Json tools = tool_catalogue();
    struct Case {
        const char* name;
        const char* entry;
    };
    // The five entries cover different shapes: no properties, an array with bounded integers,
    // described fields, optional fields only, and a single number. The ~ delimiter is needed
    // because check_step contains "(starting at 1)" followed by a quote, which would end a plain
    // raw literal early.
    const Case cases[] = {
        {"read_ui",
         R"~({"type":"function","function":{"name":"read_ui","description":"PREFERRED for GUI actions: read the real interactive controls of the ACTIVE window from the Windows accessibility tree. Returns a numbered list of elements (buttons, text boxes, links, list items, menu items) with their role and label. Then use click_ui / type_into_ui with the element's number to act on the EXACT control — far more reliable than guessing pixel coordinates.","parameters":{"type":"object","properties":{}}}})~"},
        {"remember",
         R"~({"type":"function","function":{"name":"remember","description":"Save something durable to your long-term memory so you get better over time: a fact, a user preference, or a reusable skill/playbook. importance is 1-10.","parameters":{"type":"object","properties":{"kind":{"type":"string","enum":["fact","preference","skill","episode"]},"title":{"type":"string"},"content":{"type":"string"},"tags":{"type":"array","items":{"type":"string"}},"importance":{"type":"integer","minimum":1,"maximum":10}},"required":["kind","title","content"]}}})~"},
        {"check_step",
         R"~({"type":"function","function":{"name":"check_step","description":"Mark a plan step's outcome as you finish it: done, failed, or skipped (with an optional short note). Keep the plan current — it's how you and the user track progress on long tasks.","parameters":{"type":"object","properties":{"index":{"type":"integer","description":"step number from set_plan (starting at 1)"},"status":{"type":"string","enum":["done","failed","skipped"]},"note":{"type":"string"}},"required":["index","status"]}}})~"},
        {"click", R"~({"type":"function","function":{"name":"click","description":"Click the mouse at its current position.","parameters":{"type":"object","properties":{"button":{"type":"string","enum":["left","right","middle"]},"double":{"type":"boolean"}}}}})~"},
        {"wait",
         R"~({"type":"function","function":{"name":"wait","description":"Pause for a number of seconds (max 30) to let the UI settle.","parameters":{"type":"object","properties":{"seconds":{"type":"number"}},"required":["seconds"]}}})~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json entry;
        for (const auto& e : tools) {
            // A tool that is not found leaves entry as null, which dumps as "null" and so fails
            // the comparison.
            if (e["function"]["name"] == c.name) entry = e;
        }
        // The expected text is parsed and dumped again, so both sides pass through the same
        // serialiser and the spacing or escaping used in the literal does not matter.
        EXPECT_EQ(entry.dump(), Json::parse(c.entry).dump());
    }
}

TEST(Catalogue, DescriptionsKeepBackslashPairsQuotesAndBackticks) {
    const Json tools = tool_catalogue();

    const Json* doc = find_tool(tools, "create_document");
    ASSERT_NE(doc, nullptr);
    // In this raw literal each pair of backslashes is two real characters, so the description
    // shows doubled separators, as the dir text of find_files does.
    EXPECT_EQ(
        doc->at("description").get<std::string>(),
        R"~(Create a REAL, valid Office/PDF file. ALWAYS use this for xlsx/docx/pptx/pdf — NEVER write_file for those (it corrupts them). Give `format`, an absolute `path` (e.g. C:\\Users\\me\\Downloads\\report.xlsx), and a `spec` object. Shapes — xlsx: {"sheets":[{"name":str,"headers":[str],"rows":[[cell,...]]}]}. docx & pdf: {"title":str,"blocks":[{"h1"|"h2"|"h3"|"p":str} | {"bullets":[str]} | {"table":{"headers":[str],"rows":[[cell,...]]}}]}. pptx: {"deck_title":str,"slides":[{"title":str,"bullets":[str],"notes":str}]}.)~");
    // at() throws on an absent key, so a renamed field fails here instead of being read as an
    // empty value.
    EXPECT_EQ(doc->at("parameters").at("required"), Json::parse(R"(["format","path","spec"])"));
    EXPECT_EQ(doc->at("parameters").at("properties").at("format").at("enum"),
              Json::parse(R"(["xlsx","docx","pptx","pdf"])"));

    const Json* find = find_tool(tools, "find_files");
    ASSERT_NE(find, nullptr);
    // Two backslash characters between the path parts, exactly as the model is shown them.
    EXPECT_EQ(find->at("parameters").at("properties").at("dir").at("description"),
              "root folder to search, e.g. C:\\\\Users\\\\me\\\\Documents");

    const Json* sched = find_tool(tools, "schedule_task");
    ASSERT_NE(sched, nullptr);
    EXPECT_EQ(
        sched->at("description").get<std::string>(),
        R"(Schedule RUVO to AUTOMATICALLY run a task later or on a repeating basis (a reminder or recurring job). Provide the instruction as `prompt`, plus exactly ONE timing: `in_minutes` (run once after N minutes), `daily_at` ('HH:MM' 24h local, runs every day), or `every_minutes` (repeat every N minutes). RUVO will wake up and do it on its own.)");

    const Json* http = find_tool(tools, "http_request");
    ASSERT_NE(http, nullptr);
    const Json& props = http->at("parameters").at("properties");
    EXPECT_EQ(props.at("headers").at("type"), "object");
    EXPECT_EQ(props.at("headers").at("description"),
              R"(optional request headers, e.g. {"Authorization":"Bearer ..."})");
    EXPECT_EQ(props.at("body").at("description"), "optional request body (e.g. JSON string)");
    EXPECT_EQ(props.at("method").at("enum"),
              Json::parse(R"(["GET","POST","PUT","PATCH","DELETE","HEAD"])"));

    const Json* see = find_tool(tools, "see_screen");
    ASSERT_NE(see, nullptr);
    EXPECT_EQ(see->at("parameters").at("properties").at("question").at("description"),
              "What you want to know about the screen, e.g. 'where is the search box?'");
}

TEST(Catalogue, NamesMatchByteForByte) {
    // Lookup does not fold case, trim spaces or accept a prefix: "read" finds nothing although
    // read_file and read_ui exist.
    for (const char* name : {"Read_File", "read_file ", " read_file", "READ_FILE", "", "read"}) {
        // The brackets make leading and trailing spaces visible in a failure message.
        EXPECT_FALSE(is_catalogue_tool(name)) << '[' << name << ']';
    }
}

TEST(ShellTools, AreTheSixStateChangingTools) {
    std::vector<std::string> shell;
    // tools() yields descriptors in position order, so the result can be compared as a list. Tools
    // such as click and type_text act on the machine too but do not carry this flag.
    for (const ToolDescriptor* tool : all_tools().tools()) {
        if (tool->needs_shell) shell.push_back(tool->name);
    }
    const std::vector<std::string> expected = {"launch",        "run_powershell",  "write_file",
                                               "clipboard_set", "create_document", "zip_path"};
    EXPECT_EQ(shell, expected);
}

TEST(ToolRegistry, KeepsPositionOrderAndRefusesSharedPositions) {
    ToolRegistry registry;
    auto tool = [](const char* name, int position) {
        ToolDescriptor d;
        d.name = name;
        d.position = position;
        return d;
    };
    // Added as 20, 30, 10, so insertion order (b, a, c) and name order both differ from the
    // expected c, b, a.
    registry.add(tool("b", 20));
    registry.add(tool("a", 30));
    registry.add(tool("c", 10));
    std::vector<std::string> names;
    for (const auto& entry : registry.catalogue()) names.push_back(entry["function"]["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"c", "b", "a"}));
    // A new descriptor of the same name replaces the old one, position and all.
    registry.add(tool("c", 40));
    // c moves from position 10 to 40, past a at 30, and becomes the last.
    EXPECT_EQ(registry.tools().back()->name, "c");
    // Position 20 still belongs to b. The refused tool must leave no trace, which the lookup after
    // this confirms.
    EXPECT_THROW(registry.add(tool("d", 20)), std::logic_error);
    EXPECT_EQ(registry.find("d"), nullptr);
}

}  // namespace
}  // namespace ruvo::tools
