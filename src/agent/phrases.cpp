/*
 * Turns tool calls and their results into short English texts: a lower-case progress phrase, a
 * one-line description of the call, and a one-line summary of the result. The three entry points,
 * status_phrase, describe_call and summarize_result, each match the tool name against fixed
 * strings and end in a generic text, so an unknown name still yields a sentence. Arguments are
 * read through JSON helpers with fallbacks, while results are plain text, which the small scanners
 * in the unnamed namespace split into lines and words. Those scanners return views into the
 * caller's text and there is no shared state, so the text must outlive the views and calls may
 * come in any order.
 */
#include "agent/phrases.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "util/text.hpp"

namespace ruvo::agent {
namespace {

using util::Json;

std::string in_quotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Lines split at line feeds, one trailing carriage return dropped from each; a final line
// feed does not start another line.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text` and nothing is copied. Blank lines in the middle are kept as
    // empty views, so callers that count lines must decide about them: "a\r\n\nb\n" gives "a", ""
    // and "b", and empty text gives no lines at all.
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return out;
}

// Only leading white space goes; trailing space stays, which lets summarize_web_search still
// recognise "1. " when nothing follows it.
std::string_view trim_start(std::string_view text) {
    std::string_view t = util::trim(text);
    // An all-blank text returns early because the pointer subtraction below has meaning only while
    // `t` points into `text`.
    if (t.empty()) return {};
    // The offset of the trimmed view inside `text` is the number of leading bytes to skip: "  1. a
    // " has offset 2 and gives "1. a ".
    return text.substr(static_cast<std::size_t>(t.data() - text.data()));
}

bool is_blank(std::string_view line) {
    return util::trim(line).empty();
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A read_ui control line: "<number>: [role] label".
bool is_numbered_control(std::string_view line) {
    std::size_t colon = line.find(':');
    // A colon in first place means there is no number before it; without this test the loop would
    // check nothing and ": x" would count as a control.
    if (colon == std::string_view::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!is_digit(line[i])) return false;
    }
    return true;
}

std::string summarize_recall(std::string_view result) {
    if (result.starts_with("(no relevant")) return "No relevant memories yet";
    std::size_t n = 0;
    // Memories are the lines that open with "- ["; headings or continuation lines do not add to
    // the count.
    for (auto line : lines_of(result)) n += line.starts_with("- [") ? 1 : 0;
    return "Recalled " + std::to_string(n) + " memorie(s)";
}

std::string summarize_read_ui(std::string_view result) {
    auto lines = lines_of(result);
    std::string_view title = lines.empty() ? std::string_view{} : lines.front();
    // The prefix is removed in a loop, so a title that carries it twice, "Active window: Active
    // window: Notes", still comes out as "Notes".
    constexpr std::string_view kPrefix = "Active window: ";
    while (title.starts_with(kPrefix)) title.remove_prefix(kPrefix.size());
    std::size_t n = 0;
    for (auto line : lines) n += is_numbered_control(line) ? 1 : 0;
    return "Found " + std::to_string(n) + " controls in " +
           in_quotes(util::truncate_text(title, 60));
}

// Byte length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t char_len(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    // Leads of 0xF8 and above fail the test before this one and land here, where they count as one
    // byte, as do the continuation bytes 0x80 to 0xBF at the end.
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// White-space-separated words (Unicode spaces count as separators).
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < text.size()) {
        // A sequence cut off at the end of the text claims more bytes than remain. The clamp keeps
        // `i` from passing the end: a lead byte of 0xE2 with one byte left gives 1, not 3.
        std::size_t len = std::min(char_len(static_cast<unsigned char>(text[i])), text.size() - i);
        // A character is a separator when trimming it leaves nothing, so this function and
        // util::trim agree on what white space is.
        bool space = util::trim(text.substr(i, len)).empty();
        if (space && start != std::string_view::npos) {
            out.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    // The last word has no separator after it to close it, so it is added here.
    if (start != std::string_view::npos) out.push_back(text.substr(start));
    return out;
}

// The fetch result opens with a status tag before the address ("[200 OK] https://host/..."),
// so the host comes from the first word that is an address; a first line without one falls
// back to its first word.
std::string summarize_web_fetch(std::string_view result) {
    auto lines = lines_of(result);
    auto words = lines.empty() ? std::vector<std::string_view>{} : words_of(lines.front());
    std::string_view source = words.empty() ? std::string_view{} : words.front();
    for (auto w : words) {
        if (w.find("//") != std::string_view::npos) {
            source = w;
            break;
        }
    }
    // The character count covers the whole result, including the line the host was taken from.
    return "Got the page text from " + host_of(source) + " (" +
           std::to_string(util::char_count(result)) + " chars)";
}

std::string summarize_web_search(std::string_view result) {
    if (result.starts_with("No results")) return util::truncate_text(result, 160);
    std::size_t n = 0;
    // An optional tells "no first result seen" apart from a first result whose text is empty.
    std::optional<std::string_view> top;
    for (auto line : lines_of(result)) {
        std::string_view t = trim_start(line);
        // A result line starts with a digit and has ". " somewhere in it, so "10. Title" counts
        // like "1. Title".
        if (!t.empty() && is_digit(t.front()) && t.find(". ") != std::string_view::npos) ++n;
        // Only the first line numbered 1 is taken; substr(3) drops "1. ", turning "1. Title" into
        // "Title".
        if (!top && t.starts_with("1. ")) top = t.substr(3);
    }
    std::string out = "Found " + std::to_string(n) + " results";
    if (top) out += " — top: " + util::truncate_text(*top, 80);
    return out;
}

std::string summarize_powershell(std::string_view result) {
    for (auto line : lines_of(result)) {
        if (is_blank(line)) continue;
        std::string_view t = util::trim(line);
        // The no-output notice leaves the loop and so ends in the same text as a result with only
        // blank lines.
        if (t.starts_with("(no output")) break;
        return "Done — " + util::truncate_text(t, 100);
    }
    return "Command finished";
}

}  // namespace

// Keeps the last two components and joins them with a backslash whichever separator the input
// used: "C:/work/notes/a.txt" becomes "notes\a.txt". A single component comes back alone, without
// any leading separator.
std::string short_path(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The loop runs one step past the last character so that the end closes the final component
    // like a separator would. The end test has to come first, since path[path.size()] is out of
    // range for a string_view.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '\\' || path[i] == '/') {
            // Doubled, leading and trailing separators give empty pieces, which are skipped:
            // "a//b/" has the parts "a" and "b".
            if (i > start) parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    // Only an empty path or one made of separators gets here, and it is returned unchanged so that
    // a root such as "/" stays visible.
    if (parts.empty()) return std::string(path);
    if (parts.size() == 1) return std::string(parts.front());
    return std::string(parts[parts.size() - 2]) + "\\" + std::string(parts.back());
}

// Takes what lies between "//" and the next "/". Text without "//" is read from its start, and a
// port stays part of the answer: "host:8080/a" gives "host:8080". With no slash left, the whole
// rest is returned.
std::string host_of(std::string_view url) {
    std::size_t scheme = url.find("//");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 2);
    return std::string(rest.substr(0, rest.find('/')));
}

std::string status_phrase(std::string_view tool, const Json& args) {
    struct Fixed {
        std::string_view tool;
        std::string_view phrase;
    };
    static constexpr Fixed kFixed[] = {
        {"wait", "waiting a moment..."},
        {"click", "clicking..."},
        {"recall", "remembering what I know..."},
        {"scroll", "scrolling..."},
        {"notify", "sending a notification..."},
        {"set_plan", "making a plan..."},
        {"remember", "making a mental note..."},
        {"list_dir", "browsing a folder..."},
        {"web_fetch", "reading a page..."},
        {"type_text", "typing..."},
        {"read_file", "reading a file..."},
        {"see_screen", "taking a look at your screen..."},
        {"check_step", "checking off a step..."},
        {"web_search", "searching the web..."},
        {"move_mouse", "moving the mouse..."},
        {"write_file", "writing a file..."},
        {"find_files", "searching for files..."},
        {"http_request", "calling an API..."},
        {"clipboard_get", "checking the clipboard..."},
        {"clipboard_set", "copying to clipboard..."},
        {"capture_screen", "grabbing a screenshot..."},
        {"run_powershell", "running a command..."},
        {"list_processes", "checking running apps..."},
    };
    // These two phrases contain an argument, so they are built here and not looked up in the
    // table. The defaults keep the sentence readable: without a target it says "opening that...".
    if (tool == "launch") return "opening " + util::json_string(args, "target", "that") + "...";
    if (tool == "press_keys") return "pressing " + util::json_string(args, "keys", "keys") + "...";
    for (const auto& f : kFixed) {
        if (f.tool == tool) return std::string(f.phrase);
    }
    // Tools that have no entry in the table, such as read_ui, are named as they are.
    return "using " + std::string(tool) + "...";
}

std::string describe_call(std::string_view tool, const Json& args) {
    using util::truncate_text;
    // Progress texts never fail: a missing or mistyped value reads as 0 or empty.
    auto i = [&](std::string_view key) { return std::to_string(util::json_int(args, key).value_or(0)); };
    auto s = [&](std::string_view key) { return util::json_string(args, key, ""); };

    if (tool == "wait") {
        // A missing duration is described as one second. The value is rounded to whole seconds for
        // display, so 2.6 reads as "3s".
        const double seconds = util::json_number(args, "seconds").value_or(1.0);
        // "%.0f" writes every digit before the decimal point, up to 309 for the largest double, so
        // the buffer has to be far larger than normal waits need.
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.0f", seconds);
        return "Waiting " + std::string(buf) + "s for the screen to settle";
    }
    if (tool == "click") {
        return "Clicking the " + util::json_string(args, "button", "left") + " mouse button";
    }
    if (tool == "recall") {
        return "Recalling memories about " + in_quotes(truncate_text(s("query"), 60));
    }
    // The sign gives the direction: negative is up, and zero or a missing amount reads as down.
    if (tool == "scroll")
        return util::json_int(args, "amount").value_or(0) < 0 ? "Scrolling up" : "Scrolling down";
    if (tool == "launch") return "Opening " + truncate_text(s("target"), 70);
    if (tool == "notify") return "Showing a notification: " + truncate_text(s("body"), 60);
    if (tool == "read_ui") return "Scanning the active window's buttons and fields";
    if (tool == "click_ui") return "Clicking on-screen control #" + i("index");
    if (tool == "remember") return "Memorizing: " + truncate_text(s("title"), 70);
    if (tool == "list_dir") return "Opening the folder " + short_path(s("path"));
    if (tool == "zip_path") {
        return "Zipping " + short_path(s("source")) + " into " + short_path(s("dest"));
    }
    if (tool == "set_plan") {
        const Json* steps = util::json_member(args, "steps");
        // Counts the elements as sent, before PlanStore::set_plan drops blanks and non-strings, so
        // the number can be higher than that of the stored steps. A missing or non-array value
        // counts as 0.
        std::size_t n = steps != nullptr && steps->is_array() ? steps->size() : 0;
        return "Writing a " + std::to_string(n) + "-step plan";
    }
    if (tool == "read_file") return "Reading the file " + short_path(s("path"));
    if (tool == "type_text") return "Typing " + in_quotes(truncate_text(s("text"), 60));
    if (tool == "web_fetch") return "Reading the page at " + truncate_text(host_of(s("url")), 60);
    if (tool == "check_step") return "Marking plan step " + i("index") + " as " + s("status");
    if (tool == "find_files") {
        return "Searching for files named " + in_quotes(s("name_contains")) + " in " +
               short_path(s("dir"));
    }
    if (tool == "write_file") return "Writing the file " + short_path(s("path"));
    if (tool == "press_keys") return "Pressing " + s("keys");
    if (tool == "move_mouse") return "Moving the mouse to (" + i("x") + ", " + i("y") + ")";
    if (tool == "web_search")
        return "Searching the web: " + in_quotes(truncate_text(s("query"), 80));
    if (tool == "see_screen") {
        return "Looking at the screen — " + in_quotes(truncate_text(s("question"), 80));
    }
    if (tool == "type_into_ui") {
        return "Typing " + in_quotes(truncate_text(s("text"), 50)) + " into field #" + i("index");
    }
    if (tool == "http_request") {
        return "Calling the " + truncate_text(host_of(s("url")), 60) + " API (" +
               util::json_string(args, "method", "GET") + ")";
    }
    if (tool == "schedule_task") {
        return "Setting up an automatic task: " + in_quotes(truncate_text(s("prompt"), 70));
    }
    if (tool == "clipboard_set") return "Copying text to the clipboard";
    if (tool == "clipboard_get") return "Reading the clipboard";
    if (tool == "capture_screen") return "Taking a screenshot";
    if (tool == "list_schedules") return "Checking the scheduled tasks";
    if (tool == "list_processes") return "Checking which programs are running";
    if (tool == "run_powershell") {
        // The trimmed view points into the temporary string from s(), which lives until the end of
        // this statement. Keeping that view in a variable for a later statement would leave it
        // dangling.
        return "Running a system command: " + truncate_text(util::trim(s("command")), 80);
    }
    if (tool == "cancel_schedule") return "Cancelling scheduled task " + s("id");
    if (tool == "create_document") {
        // The format is shown in capitals, "pdf" as "PDF"; the plain word stands in when none was
        // given.
        std::string format = util::ascii_upper(s("format"));
        if (format.empty()) format = "document";
        return "Creating a " + format + " file: " + short_path(s("path"));
    }
    if (tool == "get_cursor_position") return "Checking the mouse position";
    return "Using " + std::string(tool);
}

std::string summarize_result(std::string_view tool, bool ok, std::string_view result) {
    using util::truncate_text;
    // Failure is handled before any tool is matched, because the summaries below read the text as
    // a successful listing and would count the lines of an error message.
    if (!ok) return truncate_text(result, 220);
    // Wrapped in a lambda so that the text is walked only for the tools that show its length.
    auto chars = [&] { return std::to_string(util::char_count(result)); };

    if (tool == "recall") return summarize_recall(result);
    if (tool == "read_ui") return summarize_read_ui(result);
    if (tool == "list_dir") {
        // An empty folder is listed as the single line "(empty)", which is not an item.
        std::size_t n = 0;
        if (result != "(empty)") {
            for (auto line : lines_of(result)) n += is_blank(line) ? 0 : 1;
        }
        return "The folder has " + std::to_string(n) + " item(s)";
    }
    if (tool == "read_file") return "Read it (" + chars() + " chars)";
    if (tool == "web_fetch") return summarize_web_fetch(result);
    if (tool == "find_files") {
        // The notice that nothing was found is itself a line and would otherwise be counted as one
        // file.
        if (result.starts_with("No files")) return truncate_text(result, 160);
        return "Found " + std::to_string(lines_of(result).size()) + " file(s)";
    }
    if (tool == "web_search") return summarize_web_search(result);
    if (tool == "http_request") {
        auto lines = lines_of(result);
        // The first line is shown as the response status, but the count after it covers the full
        // text, that line included.
        std::string_view first = lines.empty() ? std::string_view{} : util::trim(lines.front());
        return "API responded " + std::string(first) + " (" + chars() + " chars of data)";
    }
    if (tool == "clipboard_get") {
        return "Clipboard says: " + in_quotes(truncate_text(util::trim(result), 60));
    }
    if (tool == "list_processes") return "Got the list of running programs";
    if (tool == "run_powershell") return summarize_powershell(result);
    // Tools without a summary of their own show the start of their result, cut at the same 220 as
    // failures.
    return truncate_text(result, 220);
}

}  // namespace ruvo::agent
