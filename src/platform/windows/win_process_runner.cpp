#include "platform/windows/win_process_runner.hpp"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

#include "platform/windows/command_line.hpp"
#include "platform/windows/job_spawn.hpp"
#include "platform/windows/win_child_process.hpp"

namespace ruvo::platform {
namespace {

using Clock = std::chrono::steady_clock;
using win::Handle;

// Large enough that a chatty program rarely waits for the next read.
constexpr DWORD kPipeBuffer = 1u << 16;
// How long the wait for the program sleeps when no output came: the reads are polled, since
// anonymous pipes on Windows cannot be waited on.
constexpr DWORD kIdleWaitMs = 10;

util::Error spawn_failed(util::Error reason) {
    return util::Error(util::ErrorKind::SpawnFailed, kSpawnFailed, std::move(reason));
}

// One output stream of the program: its read end and what has been kept so far.
struct Stream {
    Handle pipe;
    std::string* sink = nullptr;
    std::size_t cap = 0;

    // A read end still open when the run ends belongs to a program left running in the
    // background; it is read on elsewhere so that program's writes keep succeeding.
    ~Stream() {
        if (!pipe.valid()) return;
        std::thread([h = pipe.release()] {
            char buf[4096];
            DWORD got = 0;
            while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) {
            }
            ::CloseHandle(h);
        }).detach();
    }

    // Reads what the pipe holds now, at most `budget` bytes; closes it at end of file. Returns
    // the number of bytes read.
    std::size_t read_available(std::size_t budget) {
        std::size_t total = 0;
        char buf[65536];
        while (pipe.valid() && total < budget) {
            DWORD avail = 0;
            if (!::PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &avail, nullptr)) {
                pipe.reset();  // broken: every writer has closed its end
                break;
            }
            if (avail == 0) break;
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(
                {sizeof buf, static_cast<std::size_t>(avail), budget - total}));
            DWORD got = 0;
            if (!::ReadFile(pipe.get(), buf, want, &got, nullptr) || got == 0) {
                pipe.reset();
                break;
            }
            total += got;
            if (sink->size() < cap)
                sink->append(buf, std::min<std::size_t>(got, cap - sink->size()));
        }
        return total;
    }
};

// The program's stdin when the spec hands it a text: written on a thread of its own (a pipe
// write blocks until the program reads), then closed so the program sees end of file. A
// program that stops reading early just gets the rest dropped; the thread outlives the run
// only while something the program left behind holds the pipe without reading it.
void feed_stdin(Handle pipe, std::string text) {
    std::thread([h = pipe.release(), text = std::move(text)] {
        std::size_t done = 0;
        while (done < text.size()) {
            DWORD wrote = 0;
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
            if (!::WriteFile(h, text.data() + done, chunk, &wrote, nullptr) || wrote == 0) break;
            done += wrote;
        }
        ::CloseHandle(h);
    }).detach();
}

int exit_code_of(HANDLE process) {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) return -1;
    return static_cast<int>(code);
}

}  // namespace

std::optional<std::filesystem::path> WinProcessRunner::find_program(const std::string& name) {
    return win::find_windows_program(name);
}

util::Result<ProcessOutput> WinProcessRunner::run(const ProcessSpec& spec, std::stop_token stop) {
    ProcessOutput result;
    if (stop.stop_requested()) {
        result.stopped = true;
        return result;
    }
    auto program = find_program(spec.program);
    if (!program) return spawn_failed(util::Error(spec.program + ": not found"));
    if (win::is_batch_file(*program) && !spec.args.empty())
        return spawn_failed(
            util::Error(spec.program +
                        ": a batch file is run through cmd.exe, which reads arguments by rules "
                        "no quoting makes safe; run it through cmd /c instead"));

    Handle out_r, out_w, err_r, err_w, in_r, in_w;
    for (auto [r, w] : {std::pair{&out_r, &out_w}, std::pair{&err_r, &err_w}}) {
        HANDLE rh = nullptr;
        HANDLE wh = nullptr;
        if (!::CreatePipe(&rh, &wh, nullptr, kPipeBuffer))
            return spawn_failed(
                util::Error("cannot make a pipe: " + win::system_message(::GetLastError())));
        r->reset(rh);
        w->reset(wh);
    }
    if (spec.stdin_text) {
        if (auto made = win::make_pipe(in_r, in_w); !made) return spawn_failed(made.error());
    } else {
        in_r = win::null_device(false);
    }
    Handle stop_event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_event.valid())
        return spawn_failed(
            util::Error("cannot make an event: " + win::system_message(::GetLastError())));

    win::SpawnRequest request;
    request.program = *program;
    request.args = spec.args;
    request.working_dir = spec.working_dir;
    // cmd looks for a program in the working folder before PATH unless told not to: a file
    // there named like a system tool must not run in its place.
    request.environment =
        win::child_environment_block({{"NoDefaultCurrentDirectoryInExePath", "1"}});
    request.in = in_r.get();
    request.out = out_w.get();
    request.err = err_w.get();
    auto spawned = win::spawn_in_job(request);
    if (!spawned) return spawn_failed(spawned.error());
    out_w.reset();
    err_w.reset();
    in_r.reset();
    if (in_w.valid()) feed_stdin(std::move(in_w), *spec.stdin_text);

    Stream streams[2] = {{std::move(out_r), &result.out, spec.max_output_bytes},
                         {std::move(err_r), &result.err, spec.max_output_bytes}};
    std::stop_callback on_stop(stop, [h = stop_event.get()] { ::SetEvent(h); });
    const HANDLE process = spawned->process.get();

    // After the program is gone only what already sits in the pipes is its output; something
    // it left running may keep writing, so the read is bounded.
    auto drain_remaining = [&] {
        for (auto& s : streams) s.read_available(std::size_t{4} << 20);
    };
    auto finish_killed = [&] {
        win::kill_tree(*spawned);
        ::WaitForSingleObject(process, 5000);
        drain_remaining();
        result.exit_code = -1;
    };

    const auto deadline = Clock::now() + spec.timeout;
    for (;;) {
        std::size_t got = 0;
        for (auto& s : streams) got += s.read_available(std::size_t{1} << 20);
        if (stop.stop_requested()) {
            finish_killed();
            result.stopped = true;
            break;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            finish_killed();
            result.timed_out = true;
            break;
        }
        const DWORD wait =
            got > 0 ? 0 : static_cast<DWORD>(std::min<long long>(left.count(), kIdleWaitMs));
        const HANDLE waits[2] = {process, stop_event.get()};
        const DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, wait);
        if (w == WAIT_OBJECT_0) {
            drain_remaining();
            result.exit_code = exit_code_of(process);
            break;
        }
        if (w == WAIT_FAILED) {
            const DWORD err = ::GetLastError();
            finish_killed();
            return util::Error(kWaitFailed, util::Error(win::system_message(err)));
        }
    }
    const unsigned code_page = ::GetOEMCP();
    result.out = win::console_text(std::move(result.out), code_page);
    result.err = win::console_text(std::move(result.err), code_page);
    return result;
}

util::Result<std::unique_ptr<ChildProcess>> WinProcessRunner::start_child(const ChildSpec& spec,
                                                                          ChildHandlers handlers) {
    auto program = find_program(spec.program);
    if (!program) return spawn_failed(util::Error(spec.program + ": not found"));
    auto child = win::start_windows_child(*program, spec, std::move(handlers));
    if (!child) return spawn_failed(child.error());
    return child;
}

}  // namespace ruvo::platform
