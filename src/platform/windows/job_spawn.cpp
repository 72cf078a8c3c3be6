/*
 * Finds Windows programs and starts them inside a job object, so that a program and what it starts
 * can be ended together. spawn_in_job builds the command line, limits inheritance to the three
 * standard handles, creates the process suspended, puts it in the job and only then lets it run.
 * kill_tree later uses the job, or the process alone when there is none. The pipes and null device
 * made here are not inheritable until a spawn marks them.
 */
#include "platform/windows/job_spawn.hpp"

#include <algorithm>
#include <cwctype>
#include <mutex>

#include "platform/os/env.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/utf16.hpp"

namespace ruvo::platform::win {
namespace {

// Handles are inheritable only while one program is being started, one start at a time: a
// program started by another thread meanwhile would otherwise inherit a pipe's write end and
// keep it open for as long as it runs.
std::mutex& spawn_mutex() {
    static std::mutex mu;
    return mu;
}

class ProcThreadAttributes {
  public:
    // The first call is expected to fail and only reports the size needed; the second sets up the
    // list in the buffer. On failure list_ stays null.
    explicit ProcThreadAttributes(DWORD count) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        buffer_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
        if (size == 0 || !::InitializeProcThreadAttributeList(list_, count, 0, &size))
            list_ = nullptr;
    }
    ~ProcThreadAttributes() {
        if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
    }
    ProcThreadAttributes(const ProcThreadAttributes&) = delete;
    ProcThreadAttributes& operator=(const ProcThreadAttributes&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

  private:
    // list_ points into this buffer, so it must not be resized or freed while the list is in use.
    std::vector<unsigned char> buffer_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

bool is_file(const std::filesystem::path& p) {
    const DWORD attrs = ::GetFileAttributesW(p.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

bool is_program_extension(const std::wstring& ext) {
    const std::wstring e = lower(ext);
    return e == L".exe" || e == L".com";
}

}  // namespace

std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
    if (text != nullptr) ::LocalFree(text);
    // System messages end in a full stop and a line break, which would split the caller's
    // sentence. Code 2 becomes, in English, "The system cannot find the file specified (2)"; a
    // code without text becomes "error N".
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    if (message.empty()) return "error " + std::to_string(code);
    return os::win::utf8_of(message) + " (" + std::to_string(code) + ")";
}

util::Result<void> make_pipe(Handle& read_end, Handle& write_end) {
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    if (!::CreatePipe(&r, &w, nullptr, 0))
        return util::Error("cannot make a pipe: " + system_message(::GetLastError()));
    read_end.reset(r);
    write_end.reset(w);
    return {};
}

Handle null_device(bool for_writing) {
    return Handle(::CreateFileW(L"NUL", for_writing ? GENERIC_WRITE : GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr));
}

std::optional<std::filesystem::path> find_windows_program(const std::string& name) {
    if (name.empty()) return std::nullopt;
    const std::filesystem::path given(os::win::utf16_of(name));
    // Only .exe, .com, .bat and .cmd count as an extension here. A bare "python3.11" therefore
    // still gets .exe and .com appended in the search.
    const bool has_ext =
        given.has_extension() && (is_program_extension(given.extension()) || is_batch_file(given));
    // A name with a slash, backslash or colon is a path: it is tested as given and not looked up
    // in PATH.
    if (name.find_first_of("/\\:") != std::string::npos) {
        if (is_file(given)) return given;
        if (!given.has_extension()) {
            std::filesystem::path exe = given;
            exe += L".exe";
            if (is_file(exe)) return exe;
        }
        return std::nullopt;
    }
    std::wstring path = os::win::utf16_of(os::get_env("PATH").value_or(""));
    std::size_t start = 0;
    // `<=` admits an empty last entry, and stepping past the separator ends the loop: for "a;b",
    // start goes 0, 2, 4 and stops, as 4 exceeds the size 3.
    while (start <= path.size()) {
        std::size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring dir = path.substr(start, end - start);
        start = end + 1;
        // An entry may be quoted, but quotes cannot be part of a folder name.
        dir.erase(std::remove(dir.begin(), dir.end(), L'"'), dir.end());
        if (dir.empty()) continue;
        const std::filesystem::path folder(dir);
        if (has_ext) {
            // A bare batch file name matches nothing in PATH; a batch file is returned only when
            // given as a path.
            if (!is_batch_file(given) && is_file(folder / given)) return folder / given;
            continue;
        }
        // Folders take precedence over extensions: a .com in an earlier folder wins over an .exe
        // in a later one.
        for (const wchar_t* ext : {L".exe", L".com"}) {
            std::filesystem::path candidate = folder / given;
            candidate += ext;
            if (is_file(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

util::Result<Spawned> spawn_in_job(const SpawnRequest& request) {
    // CreateProcessW may modify the command line in place, so it needs this writable buffer. The
    // environment is copied because its parameter is not const either.
    std::wstring line = command_line_of(request.program, request.args);
    const std::wstring cwd = request.working_dir ? request.working_dir->wstring() : std::wstring();
    std::wstring environment = request.environment;

    Spawned spawned;
    spawned.job.reset(::CreateJobObjectW(nullptr, nullptr));

    HANDLE inherit[3] = {request.in, request.out, request.err};
    DWORD count = 0;
    // Drops nulls and repeats in place, as the handle list must not name a handle twice. With
    // output and error sharing one pipe, {a, b, b} leaves a, b and a count of 2; writing never
    // overtakes reading.
    for (HANDLE h : inherit) {
        if (h != nullptr && std::find(inherit, inherit + count, h) == inherit + count)
            inherit[count++] = h;
    }

    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = request.in;
    info.StartupInfo.hStdOutput = request.out;
    info.StartupInfo.hStdError = request.err;
    ProcThreadAttributes attributes(1);
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
    // The attribute list keeps a pointer to `inherit`, not a copy, so the array must stay alive
    // and unchanged until the process is created.
    if (attributes.get() != nullptr &&
        ::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                    count * sizeof(HANDLE), nullptr, nullptr)) {
        info.lpAttributeList = attributes.get();
        info.StartupInfo.cb = sizeof(STARTUPINFOEXW);
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    } else {
        // Without the list, the size must describe the plain structure to match the missing flag,
        // and the child inherits whatever handles are inheritable at that moment.
        info.StartupInfo.cb = sizeof(STARTUPINFOW);
    }

    PROCESS_INFORMATION pi{};
    DWORD error = 0;
    {
        std::lock_guard lock(spawn_mutex());
        // Being in the list is not enough: each handle must also be marked inheritable, and TRUE
        // passed for inheritance below.
        for (DWORD i = 0; i < count; ++i)
            ::SetHandleInformation(inherit[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        const BOOL ok =
            ::CreateProcessW(request.program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                             environment.empty() ? nullptr : environment.data(),
                             cwd.empty() ? nullptr : cwd.c_str(), &info.StartupInfo, &pi);
        // Taken before the flags are cleared, because those calls can change the last error.
        if (!ok) error = ::GetLastError();
        for (DWORD i = 0; i < count; ++i)
            ::SetHandleInformation(inherit[i], HANDLE_FLAG_INHERIT, 0);
    }
    if (error != 0)
        return util::Error(os::win::utf8_of(request.program.wstring()) + ": " +
                           system_message(error));
    spawned.process.reset(pi.hProcess);
    Handle thread(pi.hThread);
    spawned.pid = pi.dwProcessId;
    // Still suspended: it cannot have started anything outside the job yet.
    if (spawned.job.valid() && !::AssignProcessToJobObject(spawned.job.get(), pi.hProcess))
        spawned.job.reset();
    ::ResumeThread(thread.get());
    return spawned;
}

// Ending the job ends every process in it, with exit code 1. When no job could be made or joined,
// only the started process is ended.
void kill_tree(const Spawned& spawned) {
    if (spawned.job.valid()) {
        ::TerminateJobObject(spawned.job.get(), 1);
    } else if (spawned.process.valid()) {
        ::TerminateProcess(spawned.process.get(), 1);
    }
}

}  // namespace ruvo::platform::win
