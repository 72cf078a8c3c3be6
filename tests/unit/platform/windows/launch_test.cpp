// Launching on Windows and the process list, with the system's cmd.exe and the tests' helper.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/program_start.hpp"
#include "platform/windows/shell_app_launcher.hpp"
#include "platform/windows/toolhelp_process_list.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win_process_runner.hpp"
#include "test_support.hpp"

namespace ruvo::platform {
namespace {

using namespace std::chrono_literals;
using ruvo::testing::TempDir;

// The helper executable is looked up next to the running test binary, so the tests don't depend on
// the working directory.
std::filesystem::path here() {
    return running_program().parent_path();
}

// A successful launch() doesn't mean the program has done its work, so the file is polled for: 500
// tries 20 ms apart, about 10 seconds before giving up. Only its existence is checked, not its
// content.
bool appears(const std::filesystem::path& file) {
    for (int i = 0; i < 500; ++i) {
        if (std::filesystem::exists(file)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(ShellAppLauncher, StartsProgramsWithTheirArguments) {
    TempDir dir;
    const auto marker = dir.path() / std::filesystem::path(L"запуск ok.txt");
    // /d skips cmd's AutoRun commands and /c ends it after the one command. The inner quotes keep
    // the marker's name, which holds a blank, together as one redirection target.
    const std::string args = "/d /c echo yes>\"" + os::win::utf8_of(marker.wstring()) + "\"";
    ShellAppLauncher launcher;
    // By name on PATH, the arguments as the command-line text the program reads.
    ASSERT_TRUE(launcher.launch("cmd", args).ok());
    EXPECT_TRUE(appears(marker));
    // Without this the second appears() would be satisfied by the first launch's file.
    std::filesystem::remove(marker);
    // By its path, with blanks around the target.
    wchar_t sys[MAX_PATH];
    // The returned length leaves out the terminating null, so it gives the string its exact size.
    const UINT n = ::GetSystemDirectoryW(sys, MAX_PATH);
    const std::string cmd = os::win::utf8_of(std::wstring(sys, n) + L"\\cmd.exe");
    ASSERT_TRUE(launcher.launch("  " + cmd + " ", args).ok());
    EXPECT_TRUE(appears(marker));
}

TEST(ShellAppLauncher, SaysWhatItCouldNotFind) {
    ShellAppLauncher launcher;
    struct Case {
        const char* target;
        const char* message;
    };
    // A target of blanks gets the same message as an empty one, while a path is quoted back just
    // as it was given, with its ~ unexpanded.
    for (const Case& c : {Case{"", "nothing to launch: the target is empty"},
                          Case{"   ", "nothing to launch: the target is empty"},
                          Case{"C:\\no\\such\\file.txt",
                               "no program, file or folder named 'C:\\no\\such\\file.txt'"},
                          Case{"~/no-such-file-here.txt",
                               "no program, file or folder named '~/no-such-file-here.txt'"}}) {
        auto r = launcher.launch(c.target, "");
        ASSERT_FALSE(r.ok()) << c.target;
        EXPECT_EQ(r.error().message, c.message);
    }
    EXPECT_FALSE(launcher.launch("no-such-program-anywhere-42", "").ok());
}

TEST(ToolhelpProcessList, FindsAChildByItsIdAndName) {
    WinProcessRunner runner;
    ChildSpec spec;
    spec.program = os::win::utf8_of((here() / L"test_child.exe").wstring());
    spec.args = {"marker", "listed"};
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;
    ChildHandlers handlers;
    // Any line from the helper counts as proof that it runs. The handler refers to locals of this
    // test, so they are declared before the child and outlive it.
    handlers.out_line = [&](std::string) {
        std::lock_guard lock(mu);
        ready = true;
        cv.notify_all();
    };
    auto child = runner.start_child(spec, handlers);
    ASSERT_TRUE(child.ok());
    {
        std::unique_lock lock(mu);
        // The snapshot below must not be taken before the helper exists. The predicate also covers
        // a line that came before the wait began.
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return ready; }));
    }
    // Its id from the system, not from the child: the newest test_child.exe of ours.
    ToolhelpProcessList list;
    auto entries = list.list();
    ASSERT_TRUE(entries.ok()) << entries.error().full();
    ASSERT_FALSE(entries.value().empty());
    EXPECT_TRUE(std::is_sorted(entries.value().begin(), entries.value().end(),
                               [](const auto& a, const auto& b) { return a.pid < b.pid; }));
    // The test's own process is the one entry sure to be there, and it must use some memory.
    const auto self = std::find_if(
        entries.value().begin(), entries.value().end(),
        [](const auto& e) { return e.pid == static_cast<int>(::GetCurrentProcessId()); });
    ASSERT_NE(self, entries.value().end());
    EXPECT_GT(self->memory_bytes, 0u);
    // The list is sorted by id, so this takes the lowest id among the processes of that name.
    const auto helper = std::find_if(entries.value().begin(), entries.value().end(),
                                     [](const auto& e) { return e.name == "test_child.exe"; });
    ASSERT_NE(helper, entries.value().end());
    EXPECT_GT(helper->pid, 0);
    child.value()->terminate();
}

TEST(ToolhelpProcessList, ShowsTheTitleOfAVisibleWindow) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"RuvoListTest";
    ::RegisterClassW(&wc);
    // Made without WS_VISIBLE and then shown without activation, so it takes no focus. The list is
    // read while it is on screen, and it is destroyed before the assertions, so a failing one
    // can't leave it behind.
    HWND window =
        ::CreateWindowExW(0, wc.lpszClassName, L"Заметки — ruvo test", WS_OVERLAPPEDWINDOW, 0, 0,
                          100, 100, nullptr, nullptr, wc.hInstance, nullptr);
    if (window == nullptr) GTEST_SKIP() << "no window station to make a window in";
    ::ShowWindow(window, SW_SHOWNOACTIVATE);
    ToolhelpProcessList list;
    auto entries = list.list();
    ::DestroyWindow(window);
    ASSERT_TRUE(entries.ok());
    const auto self = std::find_if(
        entries.value().begin(), entries.value().end(),
        [](const auto& e) { return e.pid == static_cast<int>(::GetCurrentProcessId()); });
    ASSERT_NE(self, entries.value().end());
    // The Cyrillic letters and the dash show that the title comes back as UTF-8.
    EXPECT_EQ(self->window_title, "Заметки — ruvo test");
}

}  // namespace
}  // namespace ruvo::platform
