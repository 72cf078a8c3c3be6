/*
 * Decides whether a run's final answer may stand or the agent must go on, and for what reason.
 * check_completion starts with two tests that need no model: a run without tool calls, and quoted
 * file paths that are not on disk. Only when both pass does it send the goal, ledger, plan and
 * answer to a checker model through chat_fitted and read the reply with parse_verdict. An empty
 * result means the answer stands, which is also the outcome when the model call fails.
 * claims_action is a separate test that check_completion does not call.
 */
#include "agent/completion_check.hpp"

#include <algorithm>
#include <filesystem>

#include "agent/context_fit.hpp"
#include "util/path_text.hpp"
#include "util/text.hpp"

namespace ruvo::agent {
namespace {

// Entries must be lower-case, because claims_action lower-cases the text before searching. Stems
// catch several forms: "schedul" matches "schedule", "scheduled" and "scheduling".
constexpr const char* kClaimPhrases[] = {
    "schedul",      "remind",         "recurring",  "notification", "i've set",  "i have set",
    "i've created", "i have created", "i've saved", "i have saved", "i've sent", "i've scheduled",
    "set up a",     "set it up",      "saved to",   "saved it",     "sent the",  "created the",
    "created a",    "launched ",      "opened ",    "every 10 min"};

// Counted in bytes; the truncation marker comes on top of it.
constexpr std::size_t kLedgerLimit = 14000;

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The search resumes after each replacement, so new text is not replaced again: four backslashes
// become two, not one. `from` must not be empty, or the loop would match forever.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
    return s;
}

// The last path component names a file: it has a dot, and not at its end.
bool names_a_file(std::string_view last) {
    return last.find('.') != std::string_view::npos && !last.ends_with('.');
}

// Where a quoted text names a file to look for: drive paths ("C:\dir\f.txt") as the agent
// writes them on Windows, and absolute or home-relative paths ("/home/u/f.txt", "~/f.txt")
// as it writes them here. A slash path counts only when its folder exists: answers quote URL
// paths and API routes ("/api/users.json") as often as files, and a file the agent claims to
// have made sits in a folder that is there. Anything else is not a file reference.
std::optional<std::filesystem::path> file_candidate(const std::string& c,
                                                    const std::filesystem::path& home) {
    if (c.size() <= 4) return std::nullopt;
    // Drive paths return before the folder test below, so one whose folder is missing is still a
    // candidate.
    if (is_ascii_letter(c[0]) && c[1] == ':' && c.find('\\') != std::string::npos) {
        if (!names_a_file(std::string_view(c).substr(c.rfind('\\') + 1))) return std::nullopt;
        return util::path_from_utf8(c);
    }
    std::string path = c;
    if (c.starts_with("~/")) {
        if (home.empty()) return std::nullopt;
        // Only the "~" is replaced: with home /home/u, "~/f.txt" becomes "/home/u/f.txt".
        path = util::utf8_bytes_of(home) + c.substr(1);
    } else if (!c.starts_with('/') || c.starts_with("//")) {
        return std::nullopt;
    }
    // A path directly under the root, such as "/users.json", is refused here; the folder test
    // would let it through, since "/" exists.
    if (path.find('/', 1) == std::string::npos) return std::nullopt;
    if (!names_a_file(std::string_view(path).substr(path.rfind('/') + 1))) return std::nullopt;
    const std::filesystem::path file = util::path_from_utf8(path);
    std::error_code ec;
    // With the error_code overload a folder that cannot be examined gives false, so the text is
    // dropped instead of throwing.
    if (!std::filesystem::is_directory(file.parent_path(), ec)) return std::nullopt;
    return file;
}

}  // namespace

// parse_verdict reads the reply format asked for at the end, so the two must change together. The
// extern declaration in the header gives this constant external linkage.
const char* const kCheckerPrompt =
    "You are a STRICT completion checker for an autonomous PC agent. Given the user's GOAL, the "
    "COMPLETE ledger of every tool call the agent made (with results), and its final message, "
    "decide "
    "if the goal is FULLY and correctly achieved. Be skeptical: if any deliverable is missing, a "
    "step "
    "was skipped, or the agent only DESCRIBED doing something instead of actually doing it, it is "
    "NOT "
    "done. CRUCIAL: if the agent CLAIMS it performed an action (scheduled a reminder, "
    "created/saved/sent "
    "a file, ran a command, opened an app) but the LEDGER shows no corresponding successful tool "
    "call, "
    "it is NOT done. The ledger is COMPLETE — if a call appears there with an OK result, that "
    "action DID "
    "happen; do not ask for it again. The plan state is bookkeeping the agent may have forgotten "
    "to "
    "update — trust the LEDGER over unchecked plan boxes. Reply EXACTLY 'DONE' if fully achieved, "
    "otherwise 'CONTINUE: <one sentence naming ONLY what is genuinely missing and the next "
    "concrete "
    "action>'.";

bool claims_action(const std::string& text) {
    const std::string lower = util::ascii_lower(text);
    for (const char* phrase : kClaimPhrases) {
        if (lower.find(phrase) != std::string::npos) return true;
    }
    return false;
}

std::vector<std::string> find_missing_files(const std::string& text,
                                            const std::filesystem::path& home) {
    std::vector<std::string> missing;
    for (char quote : {'`', '"'}) {
        auto pieces = util::split(text, quote);
        // Splitting at the quote character puts quoted text at the odd indexes: "a `x` b" gives "a
        // ", "x", " b", and only index 1 is examined.
        for (std::size_t i = 1; i < pieces.size(); i += 2) {
            // A piece after the last quote character is not between a pair.
            if (i + 1 >= pieces.size()) break;
            // Answers may write backslashes doubled, as in string literals; they are folded to
            // single ones before the path is tested and reported.
            std::string candidate = replace_all(std::string(util::trim(pieces[i])), "\\\\", "\\");
            auto on_disk = file_candidate(candidate, home);
            if (!on_disk) continue;
            std::error_code ec;
            bool exists = std::filesystem::exists(*on_disk, ec);
            // A failed lookup counts as missing. The search in `missing` keeps a path quoted both
            // ways, or repeatedly, from being listed twice.
            if (!exists || ec) {
                if (std::find(missing.begin(), missing.end(), candidate) == missing.end()) {
                    missing.push_back(candidate);
                }
            }
        }
    }
    return missing;
}

// Steps of other kinds are left out, and each text is cut to a fixed number of characters, so one
// long result cannot crowd out the others.
std::string build_ledger(const std::vector<logger::Step>& steps) {
    std::string ledger;
    for (const auto& s : steps) {
        if (s.kind == logger::StepKind::ToolCall) {
            ledger += "CALL " + util::take_chars(s.text, 180) + "\n";
        } else if (s.kind == logger::StepKind::ToolResult) {
            // A result with no recorded status counts as OK; only an explicit false gives FAIL.
            const bool ok = !s.ok.has_value() || *s.ok;
            ledger += std::string("  -> ") + (ok ? "OK" : "FAIL") + ": " +
                      util::take_chars(s.text, 140) + "\n";
        }
    }
    // The tail is kept because it holds the newest steps: of 15,000 bytes the first 1,000 go, and
    // a few more if that lands inside a UTF-8 character. The first kept line may therefore be
    // partial.
    if (ledger.size() > kLedgerLimit) {
        std::size_t start = ledger.size() - kLedgerLimit;
        // Move forward to the next character boundary.
        while (start < ledger.size() && (static_cast<unsigned char>(ledger[start]) & 0xC0) == 0x80)
            ++start;
        ledger = ledger.substr(start) + "\n…[older evidence truncated]";
    }
    return ledger;
}

// "DONE" at the start wins in any letter case, even with more text after it. A missing or empty
// reply falls through every test and lets the answer stand.
std::optional<std::string> parse_verdict(const std::optional<std::string>& content) {
    const std::string verdict(util::trim(content.value_or("")));
    const std::string upper = util::ascii_upper(verdict);
    if (upper.starts_with("DONE")) return std::nullopt;
    // The text after the first colon is the reason: "CONTINUE: save the file" gives "save the
    // file". The word before the colon is not checked.
    if (auto colon = verdict.find(':'); colon != std::string::npos) {
        std::string reason =
            util::take_chars(util::trim(std::string_view(verdict).substr(colon + 1)), 300);
        if (reason.empty()) return std::nullopt;
        return reason;
    }
    // Reached only without a colon, so a bare "CONTINUE" still sends the agent back, with a
    // general reason.
    if (upper.find("CONTINUE") != std::string::npos)
        return std::string("finish the remaining steps");
    return std::nullopt;
}

bool has_tool_call(const std::vector<logger::Step>& steps) {
    for (const auto& s : steps) {
        if (s.kind == logger::StepKind::ToolCall) return true;
    }
    return false;
}

std::optional<std::string> check_completion(llm::ModelClient& model, const std::string& request,
                                            const std::string& answer,
                                            const std::vector<logger::Step>& steps,
                                            const std::string& plan_rendering,
                                            const std::filesystem::path& home) {
    // The wording presumes that the answer claims an action; that is not checked here.
    if (!has_tool_call(steps)) {
        return std::string(
            "you claimed to perform an action but used NO tools, so nothing actually happened. Use "
            "the "
            "correct tool now to really do it (e.g. schedule_task for a reminder/recurring task, "
            "create_document for a file, launch to open something).");
    }
    auto missing = find_missing_files(answer, home);
    if (!missing.empty()) {
        std::string joined;
        for (const auto& m : missing) {
            if (!joined.empty()) joined += ", ";
            joined += m;
        }
        return "you referenced files that do NOT exist on disk: " + joined +
               ". Actually create them (use create_document for xlsx/docx/pptx/pdf) or fix the "
               "path.";
    }
    std::string plan_part;
    if (!plan_rendering.empty()) {
        plan_part = "\n\nAGENT'S PLAN BOOKKEEPING (may lag behind the ledger):\n" + plan_rendering;
    }
    std::vector<llm::ChatMessage> messages = {
        llm::ChatMessage::system(kCheckerPrompt),
        llm::ChatMessage::user("GOAL:\n" + request + "\n\nCOMPLETE TOOL LEDGER:\n" +
                               build_ledger(steps) + plan_part + "\n\nAGENT FINAL MESSAGE:\n" +
                               answer)};
    auto reply = chat_fitted(model, std::move(messages));
    // An unreachable checker must not hold back the answer, so an error counts as no objection.
    if (!reply) return std::nullopt;
    return parse_verdict(reply->content);
}

}  // namespace ruvo::agent
