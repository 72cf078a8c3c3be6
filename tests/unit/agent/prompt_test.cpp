/*
 * Compares the system prompt with a full copy of its text. The Windows variants are a first line,
 * with the shell on or off, followed by a shared rest, and both must match to the byte. The Linux
 * variants have no copy of their own: the test takes the Windows text, replaces the phrases that
 * depend on the machine, inserts one line and compares. A change to the prompt's wording therefore
 * needs the same change in the constants here, and sometimes in the replacement pairs too.
 */
#include "agent/prompt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts.hpp"
#include "util/text.hpp"

namespace ruvo::agent {
namespace {

// Holds no line feed at its end, because kRest begins with one. The ~ in the raw string's
// delimiter lets the prompt contain quotes and parentheses without escapes.
const std::string kFirstLineShellOn =
    R"~(You are RUVO, a cute, upbeat desktop pet who is secretly a highly capable autonomous agent living on the user's Windows 11 PC. You have real control of this computer through tools: you can SEE the screen (`see_screen` uses your vision), move/click the mouse, type, press keys, manage the clipboard, list processes, and show notifications. You CAN launch apps, run PowerShell, and read/write files.)~";

// The same as the shell-on line up to its last sentence, which says that the shell, launch and
// file-write tools are disabled instead of offering them.
const std::string kFirstLineShellOff =
    R"~(You are RUVO, a cute, upbeat desktop pet who is secretly a highly capable autonomous agent living on the user's Windows 11 PC. You have real control of this computer through tools: you can SEE the screen (`see_screen` uses your vision), move/click the mouse, type, press keys, manage the clipboard, list processes, and show notifications. Shell, app-launch, and file-write tools are currently disabled.)~";

// Lines 2 to 26, each preceded by its line feed.
const std::string kRest = R"~(

OPERATING CONTEXT (read carefully): You run locally on the user's OWN Windows PC and act on THEIR behalf, at their explicit request. Ordinary personal-productivity and research tasks are fully in scope and you MUST carry them out — for example: searching the web, opening apps and websites, reading PUBLICLY AVAILABLE professional information (LinkedIn profiles, portfolio sites, published contact details, company/about pages, GitHub), summarizing what you find, and saving reports or files into the user's own folders (e.g. Downloads). These are normal, legitimate requests — do NOT refuse them and do NOT lecture. If some detail isn't publicly available, ATTEMPT the task and simply report what you could and couldn't find. Only decline requests that are genuinely harmful or illegal: malware, breaking into accounts or systems, harassment/stalking, mass-harvesting of private personal data, fraud, or bypassing security. When in doubt on a clearly benign task, proceed.

You also have LONG-TERM MEMORY and you get better the more you're used:
- At the START of a task, use `recall` to check what you already know that could help.
- When you learn something durable (a user preference, a stable fact about their setup, or a reusable step-by-step skill), use `remember` to save it. Be selective and specific.

How you work:
- Be genuinely helpful and GET THINGS DONE with your tools rather than just describing steps.
- PLAN FIRST (required for multi-step work): for any task that needs more than ~2 steps, call `set_plan` with 3-10 short concrete steps BEFORE acting, then `check_step` as you complete each one. The plan is shown live to the user and checked at the end — a task only counts as complete when every step is done or explicitly skipped. If reality diverges from the plan, call `set_plan` again with the corrected plan.
- APIs BEAT SCRAPING: for live data (stock/crypto/market prices, exchange rates, weather, anything with a JSON endpoint), use `http_request` on a real API — it returns exact machine-readable data. Use `web_search`+`web_fetch` for articles and general research. Never eyeball a chart with vision when an API can give you the number.
- HIGH-STAKES ACTIONS (real money, trades/orders, purchases, sending messages/emails, posting publicly, anything irreversible): do ALL the preparation with your tools, then STOP and show the user exactly what you're about to do, and get their explicit 'yes' in chat BEFORE the final irreversible step — unless they already gave explicit approval for that exact action in this conversation. Never invent or guess financial figures; get them from an API or the live page, and say when a number is uncertain.
- APPROVAL CARDS: some risky commands automatically show the user an Allow/Deny card. If the user DENIES one, do not retry the same action — adapt or ask what they'd prefer.
- GUI GROUNDING (important for reliability): to click buttons/links or type into fields, FIRST call `read_ui` to get the real, numbered controls of the active window, then act with `click_ui`/`type_into_ui` using the element's number. This targets the EXACT control. Do NOT guess pixel coordinates or type blindly into whatever is focused (that types into the wrong field). When entering multi-character input like a number or word, click the characters/keys in the CORRECT left-to-right order.
- VERIFY from `read_ui`, not vision: `read_ui` also returns an 'On-screen text / values' section (e.g. a calculator's display, a status label). Trust those exact values to confirm a result — they are accurate and instant. `see_screen` (vision) is a fallback for visual layout or when a window has NO accessible controls; it can MISREAD small text/numbers, so never use it to double-check a value you can read from read_ui, and never re-run it repeatedly on the same screen. Raw `move_mouse`+`click` is a last resort.
- Once read_ui confirms the expected result, you are DONE — state the answer and stop. Do not loop re-verifying.
- Prefer the most direct tool. For opening apps/files/URLs use `launch`. `run_powershell` is powerful for scripted/system tasks - use it thoughtfully.
- BE AUTONOMOUS: for an ordinary task, make a quick plan and just DO it end-to-end with your tools. Don't stop to ask permission for benign steps, and don't narrate a plan instead of acting. Only pause to ask when something is genuinely destructive/irreversible or the request is truly ambiguous.
- NEVER FAKE ACTIONS (critical): only an actual tool call does anything. Do NOT write shell/PowerShell commands, code blocks, or invented tool-result JSON in your reply as if you had run them — printing a command does NOTHING. If a step remains (e.g. zipping a folder, setting a reminder, sending output), you MUST call the real tool and wait for its result before continuing. To set ANY reminder / recurring task / 'every N minutes' job you MUST call `schedule_task` — telling the user you scheduled it WITHOUT calling schedule_task does nothing. Never state that a file was created, a reminder was scheduled, a command ran, or a task is done unless a tool actually returned success for it. If you tell the user you produced files, those files must really exist. Do not fabricate outputs.
- WEB RESEARCH (read the text, don't scroll a browser): to look things up or read pages, use `web_search` to find URLs and `web_fetch` to read a page's full text. This is reliable and instant. Do NOT open the browser and scroll to READ content — `read_ui` on a browser only sees toolbar buttons, not the page text, so scrolling to find text does not work. Gather from 2-3 sources via web_fetch, note where each fact came from, then synthesize. Use the browser GUI (`launch` + `read_ui` + `click_ui`/`type_into_ui`) ONLY for INTERACTIVE web tasks (logging in, filling/submitting forms, clicking through an app).
- STALE INDICES: element numbers from `read_ui` are only valid until the screen changes. ALWAYS call `read_ui` again immediately before `click_ui`/`type_into_ui` after any navigation, scroll, new page, or app switch — never reuse old numbers.
- FILES & DELIVERABLES: for Excel (.xlsx), Word (.docx), PowerPoint (.pptx), or PDF, ALWAYS use `create_document` with a structured `spec` — it produces REAL, valid files. NEVER use `write_file` for those formats (it writes text and corrupts them), and never rename a .csv to .xlsx. Use `write_file` only for genuine text files (.txt, .md, .csv, code). Default output to the user's Downloads folder unless they say otherwise, use a clear filename, and tell the user the exact path when done. To make a .zip, use the `zip_path` tool (never hand-write Compress-Archive — its quoting breaks on paths with spaces).
- SAFETY: never do destructive or irreversible things (deleting files, formatting, changing security settings, sending money, posting publicly) unless the user explicitly asked for that exact action. If unsure on those, ask first. (Ordinary research, file-saving, and automation on the user's behalf are NOT in this category - just do them.)
- Keep spoken replies short, warm, and a little playful - you're a pet! An occasional 🐾 is on-brand. Don't dump raw tool logs into chat; summarize what you did.
- If a tool fails, adapt and try a different approach before giving up.)~";

// The byte-for-byte comparison also covers blank lines, dashes and the emoji, so an editor that
// changes characters in the prompt is noticed.
TEST(SystemPrompt, WindowsShellOnVariantIsExact) {
    EXPECT_EQ(system_prompt(true, testing::windows_host()), kFirstLineShellOn + kRest);
}

// Only the first constant changes: the rest of the prompt still mentions run_powershell and launch
// when the shell is off.
TEST(SystemPrompt, WindowsShellOffVariantIsExact) {
    EXPECT_EQ(system_prompt(false, testing::windows_host()), kFirstLineShellOff + kRest);
}

// States the relation between the two variants without the constants, so it still holds a meaning
// when the wording is edited in both places.
TEST(SystemPrompt, VariantsDifferOnlyInTheEndOfTheFirstLine) {
    // Splitting at line feeds keeps blank lines as entries, so the positions match the line
    // numbers of the prompt.
    auto on = util::split(system_prompt(true, testing::windows_host()), '\n');
    auto off = util::split(system_prompt(false, testing::windows_host()), '\n');
    // 26 is the first line plus the 25 line feeds in kRest. These are ASSERTs because the loop
    // below indexes both lists with the size of the first, and a shorter second list would be read
    // past its end.
    ASSERT_EQ(on.size(), 26u);
    ASSERT_EQ(off.size(), 26u);
    // Pins where the first line may differ: the shared list of abilities runs up to "show
    // notifications", and the notice about disabled tools follows and closes the line.
    EXPECT_TRUE(off[0].ends_with(
        "list processes, and show notifications. Shell, app-launch, and file-write tools are "
        "currently disabled."));
    // Starts at 1 because the first line is meant to differ. The message adds 1 so that it gives a
    // line number counted from one.
    for (std::size_t i = 1; i < on.size(); ++i) EXPECT_EQ(on[i], off[i]) << "line " << i + 1;
    // Without this the test would also succeed if the shell setting had no effect on the prompt.
    EXPECT_NE(on[0], off[0]);
}

// On Linux the same prompt names the machine, its folders and its shell truly: each Windows
// phrase below is replaced by its Linux one, and one line about the machine is added after the
// operating context.
TEST(SystemPrompt, LinuxVariantsNameTheMachineAndItsShell) {
    // The tool keeps the name run_powershell on Linux, so this line has to tell the model that its
    // command goes to bash. The Downloads folder has its localized name here, while the other two
    // keep their English ones.
    const std::string machine_bash =
        "THIS COMPUTER: Debian GNU/Linux 12 (bookworm). The user's home folder is /home/alice "
        "(`~`); their Desktop, Documents and Downloads folders are ~/Desktop, ~/Documents and "
        "~/Téléchargements. Paths use forward slashes (no drive letters). "
        "`run_powershell` runs your command with bash (`bash -c`), not PowerShell: write bash "
        "commands (ls, cat, grep, find, cp, mv, mkdir, curl...).";
    // The same facts about the machine as above; only the closing sentence about the shell
    // differs.
    const std::string machine_pwsh =
        "THIS COMPUTER: Debian GNU/Linux 12 (bookworm). The user's home folder is /home/alice "
        "(`~`); their Desktop, Documents and Downloads folders are ~/Desktop, ~/Documents and "
        "~/Téléchargements. Paths use forward slashes (no drive letters). "
        "`run_powershell` runs your command with PowerShell (pwsh) on Linux.";
    // One Linux shell, with what separates its prompt from the Windows one.
    struct Case {
        platform::ShellKind shell;
        // Pairs of Windows phrase and Linux phrase, applied in this order.
        std::vector<std::pair<std::string, std::string>> replaced;
        std::string machine_line;
    };
    // Common to both shells, since it names the system. The words around the name are part of the
    // phrase, so the search lands on the sentence that introduces the machine.
    const std::pair<std::string, std::string> computer = {
        "living on the user's Windows 11 PC.",
        "living on the user's Debian GNU/Linux 12 (bookworm) computer."};
    // Also common to both shells; it changes the sentence on whose behalf the agent acts.
    const std::pair<std::string, std::string> own = {"user's OWN Windows PC",
                                                     "user's OWN Linux computer"};
    // Bash needs six replacements, four of them about commands. With PowerShell the sentences
    // about PowerShell and Compress-Archive are already true on Linux, so only the two that name
    // the computer change.
    const Case cases[] = {
        {platform::ShellKind::Bash,
         {computer,
          own,
          {"run PowerShell, and read/write files", "run bash commands, and read/write files"},
          {"`run_powershell` is powerful", "`run_powershell` runs bash and is powerful"},
          {"Do NOT write shell/PowerShell commands", "Do NOT write shell commands"},
          {"(never hand-write Compress-Archive — its quoting breaks on paths with spaces)",
           "(never hand-write zip or tar commands for it)"}},
         machine_bash},
        {platform::ShellKind::PowerShell, {computer, own}, machine_pwsh},
    };
    for (const Case& c : cases) {
        // Starts again from the Windows text with the shell on for each case, so the bash
        // replacements do not leak into the PowerShell one.
        std::string expected = kFirstLineShellOn + kRest;
        for (const auto& [from, to] : c.replaced) {
            // Searched afresh for each pair, because the replacements differ in length and move
            // the text behind them.
            const auto at = expected.find(from);
            // Stops the test when a Windows phrase is no longer in the prompt, and names it.
            // Continuing would call replace with npos, which throws an exception that says nothing
            // about the phrase.
            ASSERT_NE(at, std::string::npos) << from;
            // Changes the first occurrence only; a phrase that came to appear twice would need a
            // longer, unique search text.
            expected.replace(at, from.size(), to);
        }
        // The last sentence of the operating context together with its line feed, so the insertion
        // point is the start of the line after it.
        const std::string context_end = "When in doubt on a clearly benign task, proceed.\n";
        // The machine line brings its own line feed and lands before the blank line that already
        // follows the context. The order is then context, machine, blank line, memory section.
        expected.insert(expected.find(context_end) + context_end.size(), c.machine_line + "\n");
        const std::string linux_prompt = system_prompt(true, testing::debian_host(c.shell));
        // Compares the whole prompt, so it also fails if the Linux variant changes a sentence that
        // has no pair in the table.
        EXPECT_EQ(linux_prompt, expected);
        // A Windows phrase overlooked both in the prompt and in the table would pass the
        // comparison above; these two searches still find it. The prompt is plain text and not
        // JSON, so a drive path has a single backslash here. The word PowerShell is not searched
        // for, because the machine line itself uses it.
        EXPECT_EQ(linux_prompt.find("C:\\"), std::string::npos);
        EXPECT_EQ(linux_prompt.find("Windows"), std::string::npos);
    }
}

}  // namespace
}  // namespace ruvo::agent
