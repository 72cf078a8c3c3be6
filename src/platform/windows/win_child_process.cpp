#include "platform/windows/win_child_process.hpp"

#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "platform/child_lines.hpp"
#include "platform/child_secrets.hpp"
#include "platform/os/env.hpp"
#include "platform/windows/job_spawn.hpp"
#include "platform/windows/utf16.hpp"
#include "util/text.hpp"

namespace ruvo::platform::win {
namespace {

// How long a program asked to end (its input closed) has before its tree is ended.
constexpr DWORD kGraceMs = 2000;

class WinChild final : public ChildProcess {
  public:
    WinChild(Spawned spawned, Handle in_w, Handle out_r, Handle err_r, Handle end_event,
             ChildHandlers handlers)
        : spawned_(std::move(spawned)),
          in_w_(std::move(in_w)),
          end_event_(std::move(end_event)),
          handlers_(std::move(handlers)) {
        out_reader_ = std::thread([this, h = std::move(out_r)]() mutable {
            read_lines(std::move(h), handlers_.out_line);
        });
        err_reader_ = std::thread([this, h = std::move(err_r)]() mutable {
            read_lines(std::move(h), handlers_.err_line);
        });
        watcher_ = std::thread([this] { watch(); });
    }

    ~WinChild() override {
        terminate();
        if (watcher_.joinable()) watcher_.join();
    }

    util::Result<void> write(std::string_view bytes) override {
        std::lock_guard lock(write_mu_);
        if (!in_w_.valid()) return util::Error("the program's input is closed");
        std::size_t done = 0;
        while (done < bytes.size()) {
            DWORD wrote = 0;
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
            if (!::WriteFile(in_w_.get(), bytes.data() + done, chunk, &wrote, nullptr)) {
                const DWORD err = ::GetLastError();
                in_w_.reset();
                return util::Error("could not write to the program: " + system_message(err));
            }
            done += wrote;
        }
        return {};
    }

    void terminate() override {
        {
            std::lock_guard lock(write_mu_);
            in_w_.reset();
        }
        if (terminating_.exchange(true)) return;
        ::SetEvent(end_event_.get());
    }

  private:
    void read_lines(Handle pipe, std::function<void(std::string)>& sink) {
        LineSplitter lines{{}, &sink};
        char buf[65536];
        DWORD got = 0;
        while (::ReadFile(pipe.get(), buf, sizeof buf, &got, nullptr) && got > 0)
            lines.feed(buf, got);
        lines.flush();
        --readers_left_;
    }

    void watch() {
        const HANDLE process = spawned_.process.get();
        const HANDLE waits[2] = {process, end_event_.get()};
        bool killed = false;
        if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
            // Asked to end: its input is closed; it gets the grace to finish on its own.
            if (::WaitForSingleObject(process, kGraceMs) != WAIT_OBJECT_0) {
                kill_tree(spawned_);
                killed = true;
                ::WaitForSingleObject(process, INFINITE);
            }
        }
        // A stream stays open while something the program started holds it: the readers are
        // waited for until an end is asked for, which ends the rest of the tree as well.
        while (readers_left_.load() > 0) {
            if (::WaitForSingleObject(end_event_.get(), 50) == WAIT_OBJECT_0) {
                kill_tree(spawned_);
                break;
            }
        }
        out_reader_.join();
        err_reader_.join();
        {
            std::lock_guard lock(write_mu_);
            in_w_.reset();
        }
        DWORD code = 0;
        const int exit_code =
            !killed && ::GetExitCodeProcess(process, &code) ? static_cast<int>(code) : -1;
        if (handlers_.exited) handlers_.exited(exit_code);
    }

    Spawned spawned_;
    std::mutex write_mu_;
    Handle in_w_;
    Handle end_event_;
    std::atomic<bool> terminating_{false};
    std::atomic<int> readers_left_{2};
    ChildHandlers handlers_;
    std::thread out_reader_;
    std::thread err_reader_;
    std::thread watcher_;
};

}  // namespace

std::wstring child_environment_block(
    const std::vector<std::pair<std::string, std::string>>& extra) {
    // Keyed by the upper-case name: Windows treats names without regard to case.
    std::map<std::string, std::pair<std::string, std::string>> vars;
    for (auto& [name, value] : os::env_entries()) {
        if (is_secret_variable(name)) continue;
        vars[util::ascii_upper(name)] = {name, value};
    }
    for (const auto& [name, value] : extra) vars[util::ascii_upper(name)] = {name, value};
    std::wstring block;
    for (const auto& [key, entry] : vars) {
        block += os::win::utf16_of(entry.first + "=" + entry.second);
        block += L'\0';
    }
    block += L'\0';
    return block;
}

util::Result<std::unique_ptr<ChildProcess>> start_windows_child(
    const std::filesystem::path& program, const ChildSpec& spec, ChildHandlers handlers) {
    Handle in_r, in_w, out_r, out_w, err_r, err_w;
    for (auto [r, w] :
         {std::pair{&in_r, &in_w}, std::pair{&out_r, &out_w}, std::pair{&err_r, &err_w}}) {
        if (auto made = make_pipe(*r, *w); !made) return made.error();
    }
    Handle end_event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!end_event.valid())
        return util::Error("cannot make an event: " + system_message(::GetLastError()));
    SpawnRequest request;
    request.program = program;
    request.args = spec.args;
    request.working_dir = spec.working_dir;
    request.environment = child_environment_block(spec.env);
    request.in = in_r.get();
    request.out = out_w.get();
    request.err = err_w.get();
    auto spawned = spawn_in_job(request);
    if (!spawned) return spawned.error();
    return std::unique_ptr<ChildProcess>(
        std::make_unique<WinChild>(std::move(*spawned), std::move(in_w), std::move(out_r),
                                   std::move(err_r), std::move(end_event), std::move(handlers)));
}

}  // namespace ruvo::platform::win
