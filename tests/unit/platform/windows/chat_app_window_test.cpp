// The chat's app window on Windows: which browser is chosen (the setting, Edge as the registry
// has it, the default browser), the command line it gets, and the window's life against a
// browser stand-in of the tests' own (chat_recorder.exe) that opens a real top-level window,
// records how it was started and hands a second start to the first as Chromium does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/program_start.hpp"
#include "platform/windows/chat_app_window.hpp"
#include "platform/windows/utf16.hpp"
#include "test_support.hpp"
#include "util/text.hpp"

namespace ruvo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ruvo::testing::TempDir;

// Exercises the chat window from its parts up to real processes. Pure functions are checked first,
// panel_address and app_window_command_line, then find_chat_browser against scratch registry keys
// and files made by touch(). The ChatWindowLife tests then drive a ChatAppWindow that starts the
// recorder from this folder. They judge it from outside, by the recorder's log, the windows found
// by class name and the calls kept by RecordingLauncher. Since the recorder is another process,
// its effects are awaited with eventually().
fs::path here() {
    return running_program().parent_path();
}

fs::path recorder() {
    return here() / L"chat_recorder.exe";
}

// Polls every 20 ms and returns as soon as the condition holds, so a generous limit costs time
// only on failure. The condition is tried once more after the deadline, which covers a change that
// came during the last sleep. It runs repeatedly and so must bear being called again.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within = 10s) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

// Splits the line with the system's own parser, so quoting is judged by what a program would
// receive and not by the exact text. The array and its strings are one block, released by a single
// LocalFree once each argument has been copied out as UTF-8.
std::vector<std::string> argv_of(const std::wstring& line) {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &argc);
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.push_back(os::win::utf8_of(argv[i]));
    ::LocalFree(argv);
    return out;
}

// ---- The address and the command line ---------------------------------------------------

TEST(ChatAppWindowLaunch, PutsThePanelLayoutInTheQueryBeforeTheToken) {
    struct Case {
        const char* address;
        const char* want;
    };
    // The query has to end before the '#', or the layout would become part of the fragment. An
    // existing query is joined with '&', but an empty one, as in "/?#token=x", gets no '&' in
    // front of the layout.
    for (const Case& c : {
             Case{"http://127.0.0.1:5120/#token=abc_-9",
                  "http://127.0.0.1:5120/?layout=panel#token=abc_-9"},
             Case{"http://127.0.0.1:5120/", "http://127.0.0.1:5120/?layout=panel"},
             Case{"http://127.0.0.1:5120/?lang=de#token=x",
                  "http://127.0.0.1:5120/?lang=de&layout=panel#token=x"},
             Case{"http://127.0.0.1:5120/?#token=x", "http://127.0.0.1:5120/?layout=panel#token=x"},
             // Already asked for: left as it is.
             Case{"http://127.0.0.1:5120/?layout=panel#token=x",
                  "http://127.0.0.1:5120/?layout=panel#token=x"},
             // A '?' in the fragment is the fragment's.
             Case{"http://127.0.0.1:5120/#token=a?b",
                  "http://127.0.0.1:5120/?layout=panel#token=a?b"},
         }) {
        EXPECT_EQ(panel_address(c.address), c.want) << c.address;
    }
}

// Read back as the browser reads its command line (the C runtime's rules), every argument is
// whole: blanks, non-ASCII letters and a trailing backslash in the paths included.
TEST(ChatAppWindowLaunch, CommandLineReadsBackAsTheBrowsersArguments) {
    // The third case ends its profile in a backslash and has a blank in it, so the argument needs
    // quotes. A lone backslash before the closing quote would escape that quote and pull the next
    // argument into this one. Its negative x is a place left of the primary monitor and must keep
    // its sign.
    struct Case {
        const wchar_t* program;
        const wchar_t* profile;
        ChatPlacement where;
        double scale;
        const char* position;
        const char* size;
    };
    const std::string address = "http://127.0.0.1:5120/#token=tok";
    for (const Case& c : {
             Case{L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
                  L"C:\\Users\\Zoë Ann\\AppData\\Local\\RUVO\\chat-window",
                  {100, 200, 620, 540},
                  1.0,
                  "100,200",
                  "620,540"},
             // At 150 % the browser is given device-independent pixels.
             Case{L"C:\\Chromium\\chrome.exe",
                  L"C:\\RUVO\\chat-window",
                  {300, 150, 930, 810},
                  1.5,
                  "200,100",
                  "620,540"},
             Case{L"D:\\Tools\\Browser 2\\b.exe",
                  L"D:\\data dir\\",
                  {-1920, 0, 600, 500},
                  1.0,
                  "-1920,0",
                  "600,500"},
         }) {
        // The placement is divided by the scale: at 1.5, {300, 150, 930, 810} gives position
        // 200,100 and size 620,540.
        const auto argv =
            argv_of(app_window_command_line(c.program, address, c.profile, c.where, c.scale));
        // ElementsAre checks number and order too, so a path split at its blank shows up as an
        // extra argument.
        EXPECT_THAT(argv,
                    ::testing::ElementsAre(os::win::utf8_of(c.program),
                                           "--app=http://127.0.0.1:5120/?layout=panel#token=tok",
                                           "--user-data-dir=" + os::win::utf8_of(c.profile),
                                           std::string("--window-position=") + c.position,
                                           std::string("--window-size=") + c.size, "--no-first-run",
                                           "--no-default-browser-check"))
            << os::win::utf8_of(c.program);
    }
}

// ---- Which browser ------------------------------------------------------------------------

// App Paths keys of the test's own under HKCU and HKLM, removed afterwards.
class ScratchAppPaths {
  public:
    // The process id in the name keeps test programs running side by side out of each other's
    // keys.
    ScratchAppPaths()
        : base_(L"Software\\RUVO-chat-browser-test-" + std::to_wstring(::GetCurrentProcessId())) {}
    // Deletes the tree under both roots whichever was written; a root that was not used has
    // nothing to delete, and the result is ignored.
    ~ScratchAppPaths() {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, base_.c_str());
    }
    std::wstring key() const { return base_ + L"\\App Paths"; }
    // Writes the default value of the key named after the program, which is where App Paths keeps
    // the program's path. Writing under HKLM normally needs administrator rights. A failed ASSERT
    // leaves only this function, not the test that called it.
    void set(HKEY root, const std::wstring& exe, const std::wstring& value) {
        HKEY k = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(root, (key() + L"\\" + exe).c_str(), 0, nullptr, 0,
                                    KEY_SET_VALUE, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes and includes the terminating zero: a path of 10 characters is
        // stored as 22 bytes.
        ASSERT_EQ(
            ::RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
        ::RegCloseKey(k);
    }

  private:
    std::wstring base_;
};

// Creates the missing folders and a two-byte file. That is enough where a program only has to
// exist, and too little for Windows to start it, which the last test relies on.
fs::path touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "MZ";
    return file;
}

// A candidate counts only if its file exists, so a stale entry falls through to the next source: a
// missing user Edge gives way to the machine's, and a missing setting to Edge. Several paths hold
// blanks or an umlaut, so that quotes and UTF-8 conversion are covered as well.
TEST(ChatAppWindowLaunch, ChoosesTheSettingThenEdgeAsRegisteredThenTheDefaultBrowser) {
    TempDir dir;
    const fs::path user_edge = touch(dir.path() / L"Edge für mich" / L"msedge.exe");
    const fs::path machine_edge = touch(dir.path() / L"Edge machine" / L"msedge.exe");
    const fs::path chrome = touch(dir.path() / L"Chrome Dir" / L"chrome.exe");
    const fs::path missing = dir.path() / L"gone" / L"msedge.exe";
    const std::string chrome8 = os::win::utf8_of(chrome.wstring());
    using K = ChatBrowser::Kind;
    struct Case {
        const char* what;
        std::wstring user_value;     // HKCU's msedge.exe; empty: none
        std::wstring machine_value;  // HKLM's
        std::string setting;
        K kind;
        fs::path program;
    };
    const std::vector<Case> cases = {
        {"nothing registered, no setting", L"", L"", "", K::DefaultBrowser, {}},
        {"Edge for the machine", L"", machine_edge.wstring(), "", K::Edge, machine_edge},
        {"the user's Edge before the machine's", user_edge.wstring(), machine_edge.wstring(), "",
         K::Edge, user_edge},
        {"a quoted value", L"\"" + user_edge.wstring() + L"\"", L"", "", K::Edge, user_edge},
        {"the user's entry names a file that is gone", missing.wstring(), machine_edge.wstring(),
         "", K::Edge, machine_edge},
        {"the setting wins over Edge", user_edge.wstring(), L"", chrome8, K::Setting, chrome},
        {"the setting in quotes, with blanks", user_edge.wstring(), L"", "  \"" + chrome8 + "\" ",
         K::Setting, chrome},
        {"the setting without .exe", L"", L"",
         os::win::utf8_of((chrome.parent_path() / L"chrome").wstring()), K::Setting, chrome},
        {"a setting naming nothing is passed over", L"", machine_edge.wstring(),
         os::win::utf8_of(missing.wstring()), K::Edge, machine_edge},
        {"a setting naming nothing, no Edge",
         L"",
         L"",
         "no-such-browser-here",
         K::DefaultBrowser,
         {}},
    };
    for (const Case& c : cases) {
        // Made anew for each case and removed at the end of the round, so one case's registrations
        // cannot decide the next.
        ScratchAppPaths paths;
        if (!c.user_value.empty()) paths.set(HKEY_CURRENT_USER, L"msedge.exe", c.user_value);
        if (!c.machine_value.empty()) paths.set(HKEY_LOCAL_MACHINE, L"msedge.exe", c.machine_value);
        const ChatBrowser got = find_chat_browser(c.setting, paths.key());
        EXPECT_EQ(got.kind, c.kind) << c.what;
        EXPECT_EQ(got.program, c.program) << c.what;
    }

    // A bare name is found as Windows finds it: under App Paths, and on PATH.
    ScratchAppPaths paths;
    // Registered for the machine only, so finding it shows that a bare name is looked up there and
    // gains its ".exe".
    paths.set(HKEY_LOCAL_MACHINE, L"chrome.exe", chrome.wstring());
    const ChatBrowser by_app_paths = find_chat_browser("chrome", paths.key());
    EXPECT_EQ(by_app_paths.kind, K::Setting);
    EXPECT_EQ(by_app_paths.program, chrome);
    const ChatBrowser on_path = find_chat_browser("cmd", paths.key());
    EXPECT_EQ(on_path.kind, K::Setting);
    // Compared in lower case, since the spelling of the file name found on PATH may differ in
    // case.
    EXPECT_EQ(util::ascii_lower(os::win::utf8_of(on_path.program.filename().wstring())), "cmd.exe");
}

// ---- The window's life --------------------------------------------------------------------

// The default browser's stand-in: what it was asked to open.
class RecordingLauncher final : public AppLauncher {
  public:
    // Records the call before deciding whether to fail, so calls() also lists attempts that were
    // refused. The lock lets a test read the list while a launch comes from another thread.
    util::Result<void> launch(const std::string& target, const std::string& args) override {
        std::lock_guard lock(mu_);
        calls_.push_back(target + (args.empty() ? "" : " " + args));
        if (fail_) return util::Error("no handler for web addresses");
        return {};
    }
    // Returns a copy, so the caller can examine it after the lock is released.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mu_);
        return calls_;
    }
    // Call this before the launcher is handed to a window: the flag is set without the lock.
    void fail() { fail_ = true; }

  private:
    mutable std::mutex mu_;
    std::vector<std::string> calls_;
    bool fail_ = false;
};

// One start of the recorder as read from its log: the process id, then the arguments without the
// program's own name.
struct Start {
    DWORD pid = 0;
    std::vector<std::string> args;
};

// Gives each test its own folder, log and browser profile. The log's path reaches the recorder
// through the environment, which a child process inherits, so it has to be set before the first
// start.
class ChatWindowLife : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(recorder())) << "chat_recorder.exe is built beside the test";
        log_ = dir_.path() / L"starts.log";
        ASSERT_TRUE(::SetEnvironmentVariableW(L"RUVO_RECORDER_LOG", log_.c_str()));
    }
    // The variable belongs to the whole test process and would otherwise still name this test's
    // log in the next one.
    void TearDown() override { ::SetEnvironmentVariableW(L"RUVO_RECORDER_LOG", nullptr); }

    // Each record is one line with tabs between its fields: "start", the process id, then the
    // arguments. Lines with another first field or fewer than two fields are skipped. If nothing
    // has started and there is no log, the first getline fails and the list is empty.
    std::vector<Start> starts() const {
        std::vector<Start> out;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) {
            auto fields = util::split(line, '\t');
            if (fields.size() < 2 || fields[0] != "start") continue;
            Start s;
            s.pid = static_cast<DWORD>(std::stoul(fields[1]));
            s.args.assign(fields.begin() + 2, fields.end());
            out.push_back(std::move(s));
        }
        return out;
    }

    // The recorder's page windows on screen.
    static std::vector<HWND> pages() {
        std::vector<HWND> found;
        HWND w = nullptr;
        // Passing the last window found makes the search go on after it; null ends the walk.
        // Hidden windows are passed over below, so code looking for a hidden page has to search
        // for itself.
        while ((w = ::FindWindowExW(nullptr, w, L"RuvoRecorderPage", nullptr)) != nullptr) {
            if (::IsWindowVisible(w)) found.push_back(w);
        }
        return found;
    }
    // Waits until exactly one page is visible. None or several at the deadline gives null, so
    // callers have to check the result before using it. The handle is reset at each poll, so no
    // stale one is returned.
    static HWND only_page() {
        HWND page = nullptr;
        eventually([&] {
            auto p = pages();
            page = p.size() == 1 ? p[0] : nullptr;
            return page != nullptr;
        });
        return page;
    }

    // Compares the whole window, frame included, in screen coordinates. The right and bottom edges
    // are exclusive: {100, 120, 420, 320} has to give right = 520 and bottom = 440.
    static bool placed_at(HWND w, const ChatPlacement& p) {
        RECT r{};
        return ::GetWindowRect(w, &r) && r.left == p.x && r.top == p.y &&
               r.right - r.left == p.width && r.bottom - r.top == p.height;
    }

    // The blank and the umlaut make each start in these tests depend on correct quoting and
    // wide-character paths.
    fs::path profile() const { return dir_.path() / L"chat window ü"; }

    TempDir dir_;
    fs::path log_;
    const std::string address_ = "http://127.0.0.1:5120/#token=secret-token";
};

TEST_F(ChatWindowLife, ShowsRaisesHidesAndStartsAgainAfterTheUserClosedIt) {
    auto fallback = std::make_shared<RecordingLauncher>();
    // Declared outside the block so that it outlives the window whose callback changes it, and
    // atomic because the callback may run on another thread.
    std::atomic<int> closed{0};
    {
        ChatAppWindow chat(profile(), fallback, {ChatBrowser::Kind::Setting, recorder()});
        chat.on_user_closed([&] { ++closed; });
        EXPECT_EQ(chat.name(), "chat_recorder.exe app window");

        const ChatPlacement first{100, 120, 420, 320};
        // A successful show() does not mean that the window is up yet, so visibility and place are
        // awaited separately.
        ASSERT_TRUE(chat.show(address_, first).ok());
        ASSERT_TRUE(eventually([&] { return chat.visible(); })) << "the window never showed";
        HWND page = only_page();
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(eventually([&] { return placed_at(page, first); }));
        auto seen = starts();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_THAT(
            seen[0].args,
            ::testing::ElementsAre("--app=http://127.0.0.1:5120/?layout=panel#token=secret-token",
                                   "--user-data-dir=" + os::win::utf8_of(profile().wstring()),
                                   "--window-position=100,120", "--window-size=420,320",
                                   "--no-first-run", "--no-default-browser-check"));

        // Shown again elsewhere: moved and raised, no second start.
        const ChatPlacement second{240, 160, 500, 360};
        // The handle from the first show is used again below, which proves that the same window
        // was moved and not a new one opened.
        ASSERT_TRUE(chat.show(address_, second).ok());
        EXPECT_TRUE(eventually([&] { return placed_at(page, second); }));
        EXPECT_TRUE(eventually([&] { return ::GetForegroundWindow() == page; }));

        // Hidden: the same window, off the screen, not reported as closed.
        chat.hide();
        // visible() has to be false as soon as hide() returns, while the window itself, in another
        // process, is given time to go.
        EXPECT_FALSE(chat.visible());
        EXPECT_TRUE(eventually([&] { return !::IsWindowVisible(page); }));
        // That something does not happen cannot be polled for. The pause gives a mistaken report
        // of a close time to arrive before the count is checked.
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(closed.load(), 0);
        ASSERT_TRUE(chat.show(address_, first).ok());
        EXPECT_TRUE(eventually([&] { return chat.visible() && ::IsWindowVisible(page); }));
        EXPECT_TRUE(eventually([&] { return placed_at(page, first); }));
        EXPECT_EQ(starts().size(), 1u);

        // The user closes it: reported once.
        ::PostMessageW(page, WM_CLOSE, 0, 0);
        // The message is posted to another process and handled there later, so the report has to
        // be awaited.
        EXPECT_TRUE(eventually([&] { return closed.load() == 1; }));
        EXPECT_FALSE(chat.visible());
        // Leaves time for a second report of the same close, which would raise the count to 2.
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(closed.load(), 1);
        chat.hide();  // nothing open: nothing happens

        // Shown after that: the browser starts again.
        ASSERT_TRUE(chat.show(address_, second).ok());
        ASSERT_TRUE(eventually([&] { return chat.visible(); }));
        EXPECT_EQ(starts().size(), 2u);
        // The old handle named a window that is now destroyed, so the new page has to be looked up
        // again.
        page = only_page();
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(eventually([&] { return placed_at(page, second); }));
    }
    // RUVO ending closes its chat window, without calling it the user's doing.
    EXPECT_TRUE(eventually([] { return pages().empty(); }));
    // Checked after the block has destroyed the chat: the count is still 1, from the close that
    // was posted above.
    EXPECT_EQ(closed.load(), 1);
    EXPECT_TRUE(fallback->calls().empty());
}

// The browser already runs on the profile (started in the background, no window): the start
// hands the page to it and leaves, and the window is found in the running browser.
TEST_F(ChatWindowLife, FindsTheWindowInTheBrowserThatWasAlreadyRunning) {
    // The whole profile argument is quoted because the path contains a blank. The text is kept in
    // a string of its own, as CreateProcessW may write into the command line it is given.
    std::wstring line = L"\"" + recorder().wstring() + L"\" \"--user-data-dir=" +
                        profile().wstring() + L"\" --no-startup-window";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessW(recorder().c_str(), line.data(), nullptr, nullptr, FALSE,
                                 CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
    ::CloseHandle(pi.hThread);
    // Waits for the first start to be logged, so that the recorder is running before show() starts
    // another one on the same profile.
    ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));

    std::atomic<int> closed{0};
    {
        ChatAppWindow chat(profile(), std::make_shared<RecordingLauncher>(),
                           {ChatBrowser::Kind::Setting, recorder()});
        chat.on_user_closed([&] { ++closed; });
        const ChatPlacement where{50, 60, 400, 300};
        ASSERT_TRUE(chat.show(address_, where).ok());
        ASSERT_TRUE(eventually([&] { return chat.visible(); }));
        const auto seen = starts();
        // Two starts with different ids: show() did launch the browser, and only the owner of the
        // window tells which process took the page. The handle in pi stays open until the end, so
        // the first id cannot be reused meanwhile.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_NE(seen[1].pid, pi.dwProcessId);
        HWND page = only_page();
        ASSERT_NE(page, nullptr);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(page, &owner);
        EXPECT_EQ(owner, pi.dwProcessId) << "the window is the running browser's";
        EXPECT_TRUE(eventually([&] { return placed_at(page, where); }));
        ::PostMessageW(page, WM_CLOSE, 0, 0);
        // A close by the user is noticed although the window belongs to a process the chat did not
        // start.
        EXPECT_TRUE(eventually([&] { return closed.load() == 1; }));
    }
    ::TerminateProcess(pi.hProcess, 0);
    ::CloseHandle(pi.hProcess);
}

// Put away again before the browser's window came up: it is hidden as soon as it is found,
// and the next show brings that window back instead of starting the browser again.
TEST_F(ChatWindowLife, HiddenWhileTheBrowserStartsStaysHiddenUntilShown) {
    std::atomic<int> closed{0};
    ChatAppWindow chat(profile(), std::make_shared<RecordingLauncher>(),
                       {ChatBrowser::Kind::Setting, recorder()});
    chat.on_user_closed([&] { ++closed; });
    const ChatPlacement where{80, 90, 420, 320};
    ASSERT_TRUE(chat.show(address_, where).ok());
    // Called straight after show(), without waiting for the window, so the wish to hide has to be
    // remembered until the page turns up.
    chat.hide();
    HWND window = nullptr;
    ASSERT_TRUE(eventually([&] {
        // Searches directly instead of through only_page(), which sees visible windows only and
        // would miss a page that is hidden at once.
        window = ::FindWindowExW(nullptr, nullptr, L"RuvoRecorderPage", nullptr);
        return window != nullptr;
    }));
    EXPECT_TRUE(eventually([&] { return !::IsWindowVisible(window); }));
    EXPECT_FALSE(chat.visible());
    ASSERT_TRUE(chat.show(address_, where).ok());
    EXPECT_TRUE(eventually([&] { return chat.visible() && placed_at(window, where); }));
    // The second show() used the window already found: the log still holds a single start, and
    // hiding was not counted as a close.
    EXPECT_EQ(starts().size(), 1u);
    EXPECT_EQ(closed.load(), 0);
}

// A default ChatBrowser names no program, so show() goes through the launcher. With no window to
// look at, the chat has to remember by itself that it opened the panel: a repeated show() adds no
// call, and hide() clears that memory, so the next show() opens the panel again.
TEST_F(ChatWindowLife, WithoutAnAppWindowBrowserTheDefaultBrowserOpensThePanelOnce) {
    auto fallback = std::make_shared<RecordingLauncher>();
    ChatAppWindow chat(profile(), fallback, ChatBrowser{});
    EXPECT_EQ(chat.name(), "default browser");
    const std::string panel = "http://127.0.0.1:5120/?layout=panel#token=secret-token";
    ASSERT_TRUE(chat.show(address_, {0, 0, 600, 500}).ok());
    // Shown again while open (a new place, an approval): no second tab.
    ASSERT_TRUE(chat.show(address_, {10, 10, 600, 500}).ok());
    EXPECT_THAT(fallback->calls(), ::testing::ElementsAre(panel));
    // The tab is nothing RUVO can see.
    EXPECT_FALSE(chat.visible());
    chat.hide();
    ASSERT_TRUE(chat.show(address_, {0, 0, 600, 500}).ok());
    EXPECT_THAT(fallback->calls(), ::testing::ElementsAre(panel, panel));
    // The recorder stayed out of it: this path goes through the launcher alone.
    EXPECT_TRUE(starts().empty());

    auto failing = std::make_shared<RecordingLauncher>();
    failing->fail();
    ChatAppWindow broken(profile(), failing, ChatBrowser{});
    auto shown = broken.show(address_, {0, 0, 600, 500});
    ASSERT_FALSE(shown.ok());
    // The launcher's own message reaches the caller of show() unchanged.
    EXPECT_EQ(shown.error().message, "no handler for web addresses");
}

// A browser program that cannot be started: the page goes to the default browser instead.
TEST_F(ChatWindowLife, ABrowserThatCannotStartGivesWayToTheDefaultBrowser) {
    // The file exists but holds only two bytes, so the failure comes from starting it and not from
    // looking it up.
    const fs::path not_a_program = touch(dir_.path() / L"broken" / L"browser.exe");
    auto fallback = std::make_shared<RecordingLauncher>();
    ChatAppWindow chat(profile(), fallback, {ChatBrowser::Kind::Setting, not_a_program});
    // show() still succeeds, because the launcher took the address. It gets the same panel address
    // that the app window would have had.
    ASSERT_TRUE(chat.show(address_, {0, 0, 600, 500}).ok());
    EXPECT_THAT(fallback->calls(),
                ::testing::ElementsAre("http://127.0.0.1:5120/?layout=panel#token=secret-token"));
    // The page is now a browser tab, with no window for the chat to follow, so it does not count
    // as visible.
    EXPECT_FALSE(chat.visible());
}

}  // namespace
}  // namespace ruvo::platform
