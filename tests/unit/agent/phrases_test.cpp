/*
 * Checks the short sentences shown around a tool call: a status while it runs, a description of
 * the call and a summary of its result. Small helpers look a tool up in one shared registry and
 * pass its descriptor to status_phrase, describe_call or summarize_result, and tables then pair
 * inputs with exact output. Separate tests cover the path and host shorteners, arguments that are
 * not an object, and failed calls. Many rows exist for the fallbacks and for the length at which
 * text is cut.
 */
#include "agent/phrases.hpp"

#include <gtest/gtest.h>

#include <string>

#include "agent/tool_set.hpp"
#include "tools/phrasing.hpp"

namespace ruvo::agent {
namespace {

using tools::host_of;
using tools::short_path;
using tools::ToolOutput;
using util::Json;

// Every tool's descriptor, built without services: the texts need none.
const tools::ToolRegistry& all_tools() {
    // Built on the first call and then kept until the program ends, so the tests share one
    // registry and the returned reference stays valid.
    static const auto registry = make_tool_registry({});
    return *registry;
}

// The name is passed beside the descriptor because the lookup may find no such tool, and the
// fallback phrase still has to name it, as in "using Wait...".
std::string status_of(const std::string& tool, const Json& args) {
    return status_phrase(all_tools().find(tool), tool, args);
}

// Same lookup as status_of, but for the longer sentence that also quotes the arguments.
std::string description_of(const std::string& tool, const Json& args) {
    return describe_call(all_tools().find(tool), tool, args);
}

// No name is passed on here, so a tool without its own rule is summarized from its result alone.
std::string summary_of(const std::string& tool, const tools::ToolResult& result) {
    return summarize_result(all_tools().find(tool), result);
}

// One row for both the status and the description table.
struct CallCase {
    const char* tool;
    // Kept as text and parsed in the loop, so a row can hold a null, an array or a value of the
    // wrong type as easily as a proper object.
    std::string args;  // JSON text of the call's arguments
    std::string expected;
};

// Repeats whole pieces, so the byte length is times multiplied by the piece's bytes: 29 copies of
// a two-byte "é" are 58 bytes. Zero or a negative count gives an empty string.
std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The three UTF-8 bytes of the ellipsis character. It is added after the cut and does not count
// towards the limit: 80 x's limited to 70 become 70 x's plus this.
const std::string kEllipsis = "\xE2\x80\xA6";

TEST(StatusPhrase, FollowsTheTable) {
    // A string argument is used even when it is empty, which gives "opening ..."; a number or a
    // missing target gives "that" instead. press_keys falls back in the same way for null and for
    // arguments that are an array. Names are case sensitive, so "Wait" gets the general "using"
    // phrase, as do read_ui and zip_path, which have no status phrase of their own.
    const CallCase cases[] = {
        {"wait", "{}", "waiting a moment..."},
        {"click", "{}", "clicking..."},
        {"recall", "{}", "remembering what I know..."},
        {"scroll", "{}", "scrolling..."},
        {"launch", R"({"target": "notepad"})", "opening notepad..."},
        {"launch", R"({"target": 7})", "opening that..."},
        {"launch", "{}", "opening that..."},
        {"launch", R"({"target": ""})", "opening ..."},
        {"notify", "{}", "sending a notification..."},
        {"set_plan", "{}", "making a plan..."},
        {"remember", "{}", "making a mental note..."},
        {"list_dir", "{}", "browsing a folder..."},
        {"web_fetch", "{}", "reading a page..."},
        {"type_text", "{}", "typing..."},
        {"read_file", "{}", "reading a file..."},
        {"see_screen", "{}", "taking a look at your screen..."},
        {"check_step", "{}", "checking off a step..."},
        {"web_search", "{}", "searching the web..."},
        {"move_mouse", "{}", "moving the mouse..."},
        {"press_keys", R"({"keys": "ctrl+c"})", "pressing ctrl+c..."},
        {"press_keys", R"({"keys": null})", "pressing keys..."},
        {"press_keys", "[]", "pressing keys..."},
        {"write_file", "{}", "writing a file..."},
        {"find_files", "{}", "searching for files..."},
        {"http_request", "{}", "calling an API..."},
        {"clipboard_get", "{}", "checking the clipboard..."},
        {"clipboard_set", "{}", "copying to clipboard..."},
        {"capture_screen", "{}", "grabbing a screenshot..."},
        {"run_powershell", "{}", "running a command..."},
        {"list_processes", "{}", "checking running apps..."},
        {"read_ui", "{}", "using read_ui..."},
        {"zip_path", "{}", "using zip_path..."},
        {"Wait", "{}", "using Wait..."},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message; the arguments are limited to 80 bytes to keep the
        // message readable.
        SCOPED_TRACE(std::string(c.tool) + " " + c.args.substr(0, 80));
        EXPECT_EQ(status_of(c.tool, Json::parse(c.args)), c.expected);
    }
}

// A value of the wrong type reads as missing, and each phrase has its own default: seconds "5"
// gives 1s, button 3 gives left, index "4" gives #0 and target 12 gives nothing after "Opening".
// Seconds are rounded, so 2.4 becomes 2 and 2.6 becomes 3. A mouse coordinate must be a whole
// number that fits a signed 64-bit integer: 18446744073709551615 is too large and 2.5 is not
// whole, so both show as 0.
TEST(DescribeCall, FollowsTheTable) {
    // 999 bytes whose 60th byte falls inside a two-byte character.
    const std::string long_query = "a" + repeat("é", 499);
    // The long query is limited to 60 bytes. "a" and 29 two-byte letters take 59, and the next
    // letter would need bytes 60 and 61, so it is dropped whole instead of being split. Paths show
    // their last two parts joined by a backslash, even when they came with forward slashes. Only a
    // negative scroll amount means up; zero and a missing amount mean down. The document format is
    // put in capitals after a fixed "a", hence "a XLSX file".
    const CallCase cases[] = {
        {"wait", R"({"seconds": 2.4})", "Waiting 2s for the screen to settle"},
        {"wait", R"({"seconds": 2.6})", "Waiting 3s for the screen to settle"},
        {"wait", R"({"seconds": 10})", "Waiting 10s for the screen to settle"},
        {"wait", "{}", "Waiting 1s for the screen to settle"},
        {"wait", R"({"seconds": "5"})", "Waiting 1s for the screen to settle"},
        {"click", R"({"button": "right"})", "Clicking the right mouse button"},
        {"click", R"({"button": 3})", "Clicking the left mouse button"},
        {"recall", R"({"query": ")" + long_query + R"("})",
         "Recalling memories about \"a" + repeat("é", 29) + kEllipsis + "\""},
        {"recall", R"({"query": "pets"})", "Recalling memories about \"pets\""},
        {"scroll", R"({"amount": -3})", "Scrolling up"},
        {"scroll", R"({"amount": 0})", "Scrolling down"},
        {"scroll", R"({"amount": 5})", "Scrolling down"},
        {"scroll", "{}", "Scrolling down"},
        {"launch", R"({"target": "https://example.com"})", "Opening https://example.com"},
        {"launch", R"({"target": 12})", "Opening "},
        {"launch", R"({"target": ")" + repeat("x", 80) + R"("})",
         "Opening " + repeat("x", 70) + kEllipsis},
        {"notify", R"({"title": "t", "body": "Tea time"})", "Showing a notification: Tea time"},
        {"read_ui", "{}", "Scanning the active window's buttons and fields"},
        {"click_ui", R"({"index": 4})", "Clicking on-screen control #4"},
        {"click_ui", R"({"index": "4"})", "Clicking on-screen control #0"},
        {"remember", R"({"title": "Likes tea"})", "Memorizing: Likes tea"},
        {"list_dir", R"({"path": "C:\\Users\\me\\Downloads"})", "Opening the folder me\\Downloads"},
        {"zip_path", R"({"source": "C:\\work\\site", "dest": "/tmp/out/site.zip"})",
         "Zipping work\\site into out\\site.zip"},
        {"set_plan", R"({"steps": ["a", "b", "c"]})", "Writing a 3-step plan"},
        {"set_plan", R"({"steps": "a, b"})", "Writing a 0-step plan"},
        {"read_file", R"({"path": "C:\\Users\\me\\notes.txt"})", "Reading the file me\\notes.txt"},
        {"read_file", R"({"path": "notes.txt"})", "Reading the file notes.txt"},
        {"type_text", R"({"text": "hello"})", "Typing \"hello\""},
        {"web_fetch", R"({"url": "https://news.example.org/a/b?c=d"})",
         "Reading the page at news.example.org"},
        {"check_step", R"({"index": 2, "status": "done"})", "Marking plan step 2 as done"},
        {"find_files", R"({"name_contains": "report", "dir": "C:\\Users\\me\\Documents"})",
         "Searching for files named \"report\" in me\\Documents"},
        {"write_file", R"({"path": "/home/me/a.txt"})", "Writing the file me\\a.txt"},
        {"press_keys", R"({"keys": "alt+tab"})", "Pressing alt+tab"},
        {"move_mouse", R"({"x": 10, "y": -5})", "Moving the mouse to (10, -5)"},
        {"move_mouse", R"({"x": 18446744073709551615, "y": 2.5})", "Moving the mouse to (0, 0)"},
        {"web_search", R"({"query": "weather Oslo"})", "Searching the web: \"weather Oslo\""},
        {"see_screen", R"({"question": "where is the OK button?"})",
         "Looking at the screen — \"where is the OK button?\""},
        {"type_into_ui", R"({"index": 3, "text": "Ada"})", "Typing \"Ada\" into field #3"},
        {"http_request", R"({"url": "https://api.example.com/v1/x"})",
         "Calling the api.example.com API (GET)"},
        {"http_request", R"({"url": "api.example.com/v1", "method": "POST"})",
         "Calling the api.example.com API (POST)"},
        {"schedule_task", R"({"prompt": "water the plants"})",
         "Setting up an automatic task: \"water the plants\""},
        {"clipboard_set", "{}", "Copying text to the clipboard"},
        {"clipboard_get", "{}", "Reading the clipboard"},
        {"capture_screen", "{}", "Taking a screenshot"},
        {"list_schedules", "{}", "Checking the scheduled tasks"},
        {"list_processes", "{}", "Checking which programs are running"},
        {"run_powershell", R"({"command": "  Get-Date \n"})", "Running a system command: Get-Date"},
        {"cancel_schedule", R"({"id": "abc-1"})", "Cancelling scheduled task abc-1"},
        {"create_document", R"({"format": "xlsx", "path": "C:\\Users\\me\\Downloads\\r.xlsx"})",
         "Creating a XLSX file: Downloads\\r.xlsx"},
        {"create_document", R"({"path": "r.docx"})", "Creating a document file: r.docx"},
        {"get_cursor_position", "{}", "Checking the mouse position"},
        {"mystery_tool", "{}", "Using mystery_tool"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args.substr(0, 80));
        // Compares the whole sentence, so the quotes, the cut and the ellipsis are checked along
        // with the words.
        EXPECT_EQ(description_of(c.tool, Json::parse(c.args)), c.expected);
    }
}

TEST(DescribeCall, NonObjectArgumentsReadAsMissing) {
    // The array holds a path and a number, values these tools could use, to show that nothing is
    // picked out of it by position.
    const Json args = Json::parse(R"(["C:\\a\\b.txt", 3])");
    // Each phrase falls back to its own default: an empty path, index 0 and one second.
    EXPECT_EQ(description_of("read_file", args), "Reading the file ");
    EXPECT_EQ(description_of("click_ui", args), "Clicking on-screen control #0");
    EXPECT_EQ(description_of("wait", args), "Waiting 1s for the screen to settle");
}

// Input and expected output, shared by the path and the host test.
struct PathCase {
    const char* input;
    const char* expected;
};

TEST(ShortPath, KeepsTheLastTwoParts) {
    // Both kinds of slash separate parts, and a run of them counts as one, so
    // "C:/mixed\seps//file.md" ends in the parts "seps" and "file.md". They are joined again with
    // a backslash whatever the input used. A trailing separator adds no empty part, and input made
    // of nothing but separators comes back unchanged.
    const PathCase cases[] = {
        {"C:\\Users\\me\\notes.txt", "me\\notes.txt"},
        {"/home/me/docs/a.txt", "docs\\a.txt"},
        {"C:/mixed\\seps//file.md", "seps\\file.md"},
        {"notes.txt", "notes.txt"},
        {"C:\\", "C:"},
        {"dir\\", "dir"},
        {"\\\\", "\\\\"},
        {"/", "/"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(short_path(c.input), c.expected) << c.input;
}

TEST(HostOf, TakesTheTextBetweenDoubleSlashAndNextSlash) {
    // Without a double slash the text starts at the beginning, so "example.com/path" still gives
    // its host. Only a slash ends it: the user name, the port and a query that directly follows
    // the host stay in, as in "user@host:8080?q=1".
    const PathCase cases[] = {
        {"https://example.com/a/b", "example.com"},
        {"http://user@host:8080?q=1", "user@host:8080?q=1"},
        {"example.com/path", "example.com"},
        {"https://", ""},
        {"//cdn.example.net", "cdn.example.net"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(host_of(c.input), c.expected) << c.input;
}

// One finished call and the sentence it should be summed up with.
struct ResultCase {
    const char* tool;
    // Filled in the order text, count, short string. std::nullopt stands for the count in rows
    // where only the string is of use, such as the page address of web_fetch.
    ToolOutput output;  // the text and the facts the tool hands back
    std::string expected;
};

TEST(SummarizeResult, FollowsTheTableForSuccesses) {
    // The control without a label is one of the three; the summary takes the window title and the
    // number of controls.
    const std::string read_ui_output =
        "Active window: Calculator\n"
        "Interactive controls in the ACTIVE window (use click_ui / type_into_ui with the "
        "number):\n"
        "0: [Button] One\n"
        "1: [Button] Two\n"
        "2: [TextBox] (no label)\n";
    // The snippet "Steep for 3. minutes" holds something that looks like a third numbered entry,
    // while the expected summary still says 2 results.
    const std::string search_output =
        "Web search results for \"tea\":\n"
        "1. Tea - Wikipedia\n"
        "   https://en.wikipedia.org/wiki/Tea\n"
        "   Tea is an aromatic beverage.\n"
        "2. How to brew\n"
        "   https://example.com/brew\n"
        "   Steep for 3. minutes\n"
        "\n"
        "Use web_fetch on the most relevant URL(s) to read the full text.\n";
    // Longer than the 160-byte limit for an empty search. The dash ends well before byte 160 and
    // plain ASCII follows it, so the substr in the table cannot split a character.
    const std::string no_results =
        "No results parsed (search may be rate-limited). Try web_fetch on a specific URL you "
        "already know — e.g. a news RSS feed like https://news.example.com/rss/search?q=YOUR+QUERY"
        "&hl=en-US&gl=US&ceid=US:en";
    // Longer than the 220 bytes kept for a tool that has no summary rule of its own.
    const std::string long_other = repeat("z", 300);
    // The limits differ by phrase: 60 bytes for a window title, 80 for the top search result, 100
    // for a command's first line, 160 for a search that found nothing and 220 otherwise. Lengths
    // shown to the user count characters, so "héllo wörld" is 11 although it takes 13 bytes, and
    // they include the status line: "[200 OK]", a line feed and 12 characters of JSON make 21. A
    // count of zero gets its own words for recall but stays "0 item(s)" for list_dir.
    const ResultCase cases[] = {
        {"recall", {"(no relevant memories yet)", 0}, "No relevant memories yet"},
        {"recall",
         {"- [fact] Cat: orange\n- [skill] Zip: use zip_path\n- [episode] Did x: ok\n", 3},
         "Recalled 3 memorie(s)"},
        // A memory whose content spans lines is still one memory.
        {"recall", {"- [fact] a: b\nnot a memory\n", 1}, "Recalled 1 memorie(s)"},
        {"read_ui", {read_ui_output, 3, "Calculator"}, "Found 3 controls in \"Calculator\""},
        {"read_ui",
         {"Active window: Notepad\nNo accessible controls found (it may be custom-drawn — fall "
          "back to see_screen, then move_mouse + click).",
          0, "Notepad"},
         "Found 0 controls in \"Notepad\""},
        {"read_ui",
         {"Active window: " + repeat("w", 70) + "\n0: [Link] x\n", 1, repeat("w", 70)},
         "Found 1 controls in \"" + repeat("w", 60) + kEllipsis + "\""},
        {"list_dir", {"FILE  a.txt\nDIR   b\n", 2}, "The folder has 2 item(s)"},
        {"list_dir", {"(empty)", 0}, "The folder has 0 item(s)"},
        {"read_file", {"héllo wörld"}, "Read it (11 chars)"},
        {"web_fetch",
         {"[200 OK] https://example.com/page\n\nHello", std::nullopt, "https://example.com/page"},
         "Got the page text from example.com (40 chars)"},
        {"web_fetch",
         {"[via reader] https://blog.example.org/p\n\nText", std::nullopt,
          "https://blog.example.org/p"},
         "Got the page text from blog.example.org (45 chars)"},
        {"find_files",
         {"No files matching 'x' under C:\\ (searched 5 entries).", 0},
         "No files matching 'x' under C:\\ (searched 5 entries)."},
        {"find_files",
         {"No files " + repeat("n", 200), 0},
         "No files " + repeat("n", 151) + kEllipsis},
        {"find_files", {"C:\\a\\x.txt\nC:\\b\\x.txt", 2}, "Found 2 file(s)"},
        {"web_search",
         {search_output, 2, "Tea - Wikipedia"},
         "Found 2 results — top: Tea - Wikipedia"},
        {"web_search",
         {"1. " + repeat("t", 100), 1, repeat("t", 100)},
         "Found 1 results — top: " + repeat("t", 80) + kEllipsis},
        {"web_search", {no_results, 0}, std::string(no_results.substr(0, 160)) + kEllipsis},
        {"http_request",
         {"[200 OK]\n{\"price\": 1}", std::nullopt, "[200 OK]"},
         "API responded [200 OK] (21 chars of data)"},
        {"http_request",
         {"[404 Not Found] (empty response body)", std::nullopt,
          "[404 Not Found] (empty response body)"},
         "API responded [404 Not Found] (empty response body) (37 chars of data)"},
        {"clipboard_get", {"  copied text \n"}, "Clipboard says: \"copied text\""},
        {"list_processes",
         {"ProcessName Id\n----------- --\nbash 12"},
         "Got the list of running programs"},
        {"run_powershell",
         {"first line  \nsecond", std::nullopt, "first line"},
         "Done — first line"},
        {"run_powershell", {"(no output, exit code 0)", std::nullopt, ""}, "Command finished"},
        {"run_powershell",
         {repeat("p", 150), std::nullopt, repeat("p", 150)},
         "Done — " + repeat("p", 100) + kEllipsis},
        {"write_file", {"Wrote 5 bytes to C:\\a.txt"}, "Wrote 5 bytes to C:\\a.txt"},
        {"launch", {long_other}, repeat("z", 220) + kEllipsis},
        {"no_such_tool", {long_other, 3, "x"}, repeat("z", 220) + kEllipsis},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + ": " + c.output.text.substr(0, 60));
        // Passing the output where a ToolResult is expected makes it a success; the next test
        // passes a util::Error the same way to get a failure.
        EXPECT_EQ(summary_of(c.tool, c.output), c.expected);
    }
}

TEST(SummarizeResult, FailedCallsShowTheErrorCut) {
    const util::Error long_error(repeat("e", 300));
    // The limit of 220 includes the prefix: "Error: " takes 7 bytes, which leaves 213 for the
    // message.
    const std::string expected = "Error: " + repeat("e", 213) + kEllipsis;
    // Tools with a summary rule stand beside a name without one, and the expected text is the same
    // for all of them.
    for (const char* tool : {"recall", "run_powershell", "read_ui", "web_search", "other"}) {
        SCOPED_TRACE(tool);
        EXPECT_EQ(summary_of(tool, long_error), expected);
    }
    // Per-tool rules do not apply to failures.
    EXPECT_EQ(summary_of("recall", util::Error("(no relevant x")), "Error: (no relevant x");
    // On success this kind of text becomes "Command finished"; as an error it has to stay visible,
    // since it carries the exit code.
    EXPECT_EQ(summary_of("run_powershell", util::Error("(no output, exit code 3)")),
              "Error: (no output, exit code 3)");
    // result_text returns the text itself and not a summary: an error gets the prefix, and a
    // success drops its count and short string.
    EXPECT_EQ(result_text(util::Error("boom")), "Error: boom");
    EXPECT_EQ(result_text(ToolOutput("fine", 1, "x")), "fine");
}

}  // namespace
}  // namespace ruvo::agent
