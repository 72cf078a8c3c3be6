#pragma once
// Windows of the test program itself for the back end to capture, click and type into: a
// top-most window of one colour, optionally holding an edit control. They live on the test's
// thread, which pumps their messages while it waits.

#include <windows.h>

#include <functional>
#include <string>

namespace ruvo::test {

// Runs the thread's messages until `done` holds or `timeout_ms` passed; `done`'s last answer.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 3000);
void pump_for(int ms);

class TestWindow {
  public:
    // A window at (x, y) of the given size filled with `colour`; with `edit` it holds a
    // multi-line edit control covering its lower half.
    TestWindow(int x, int y, int width, int height, COLORREF colour, bool edit = false);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    HWND edit() const { return edit_; }
    // The edit control's place on the screen.
    RECT edit_rect() const;
    // What the edit control holds, as UTF-8.
    std::string edit_text() const;
    // Brings the window to the front with the keyboard focus, as a user's click would.
    bool activate();

  private:
    HWND hwnd_ = nullptr;
    HWND edit_ = nullptr;
    HBRUSH brush_ = nullptr;
};

}  // namespace ruvo::test
