// HTTP(S) exchanges over WinHTTP: TLS through Schannel, the user's proxy settings.
//
// WinHTTP runs in its asynchronous mode, its calls made one at a time by a thread of the
// request's own. The calling thread waits for each completion, the stop token, or the next
// time limit, whichever comes first; on a stop or a limit it closes the request handle and
// returns. It never makes a call that could wait for the network itself: some WinHTTP
// implementations (Wine's) read the next piece of a chunked body inside WinHttpReadData even
// in the asynchronous mode, and a blocked call does not return when its handle is closed.
// Redirects are followed here rather than by WinHTTP, so that they keep the Linux rules.
#include <windows.h>

#include "platform/os/http.hpp"
// windows.h first: these need its types.
#include <shlwapi.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/windows/utf16.hpp"

namespace ruvo::os {
namespace {

using SteadyClock = std::chrono::steady_clock;
using win::utf16_of;
using win::utf8_of;

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

std::string_view trimmed(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// What one request handle reports through the status callback. Shared by the exchange and the
// handle, which lets go of it when WinHTTP says the handle is closing: a completion that comes
// after the exchange gave up still finds it, and so do the buffers WinHTTP was handed.
struct Pending {
    HANDLE done = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);  // the operation completed
    // Written by the callback before `done` is set, read after it.
    DWORD completed = 0;  // WINHTTP_CALLBACK_STATUS_* of the completion, or kRefused
    DWORD error = 0;      // its error, for REQUEST_ERROR
    DWORD bytes = 0;      // bytes available or read
    std::atomic<DWORD> secure_failure{0};
    std::atomic<bool> connected{false};
    std::atomic<SteadyClock::rep> last_byte{SteadyClock::now().time_since_epoch().count()};
    std::string body;          // sent from here: WinHTTP reads it until the send completes
    std::vector<char> buffer;  // read into

    Pending() = default;
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() {
        if (done != nullptr) ::CloseHandle(done);
    }

    void heard() { last_byte = SteadyClock::now().time_since_epoch().count(); }
    SteadyClock::time_point heard_at() const {
        return SteadyClock::time_point(SteadyClock::duration(last_byte.load()));
    }
    void complete(DWORD status, DWORD err, DWORD n) {
        completed = status;
        error = err;
        bytes = n;
        ::SetEvent(done);
    }
};

using PendingRef = std::shared_ptr<Pending>;

// `completed` when the call itself failed (its error in `error`).
constexpr DWORD kRefused = 0xffffffff;

// The thread that makes one request's WinHTTP calls, in order, and closes its handles once
// dropped. Whoever drops it need not wait: a call still running (a blocked read) keeps what
// it uses alive, and the handles are closed when it returns. No call is ever made on a handle
// already closed, so none can reach a handle that has since been given to another request.
class Caller {
  public:
    Caller(PendingRef pending, HINTERNET connection, HINTERNET request)
        : state_(std::make_shared<State>()) {
        std::thread([state = state_, pending = std::move(pending), connection, request] {
            std::unique_lock lock(state->mu);
            for (;;) {
                state->wake.wait(lock, [&] { return state->call || state->quit; });
                if (state->quit) break;
                auto call = std::move(state->call);
                state->call = nullptr;
                lock.unlock();
                if (!call(request)) pending->complete(kRefused, ::GetLastError(), 0);
                lock.lock();
            }
            lock.unlock();
            // Cancels what WinHTTP still has under way for the request.
            ::WinHttpCloseHandle(request);
            ::WinHttpCloseHandle(connection);
        }).detach();
    }
    ~Caller() {
        std::lock_guard lock(state_->mu);
        state_->quit = true;
        state_->wake.notify_one();
    }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    // Hands over the next call; the previous one has completed (its callback came).
    void post(std::function<BOOL(HINTERNET request)> call) {
        std::lock_guard lock(state_->mu);
        state_->call = std::move(call);
        state_->wake.notify_one();
    }

  private:
    struct State {
        std::mutex mu;
        std::condition_variable wake;
        std::function<BOOL(HINTERNET)> call;
        bool quit = false;
    };
    std::shared_ptr<State> state_;
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* ref = reinterpret_cast<PendingRef*>(context);
    if (ref == nullptr) return;
    Pending& p = **ref;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
        case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
            p.connected = true;
            break;
        case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED:
            p.heard();
            break;
        case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
            if (info != nullptr) p.secure_failure = *static_cast<DWORD*>(info);
            break;
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
            p.complete(status, 0, 0);
            break;
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            p.heard();
            p.complete(status, 0, 0);
            break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            p.heard();
            p.complete(status, 0, info != nullptr ? *static_cast<DWORD*>(info) : 0);
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            p.heard();
            p.complete(status, 0, length);
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
            const auto* result = static_cast<WINHTTP_ASYNC_RESULT*>(info);
            p.complete(status, result != nullptr ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR,
                       0);
            break;
        }
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
            delete ref;  // the last callback of this handle
            break;
        default:
            break;
    }
}

// The one session of the process, asynchronous, with the system's proxy settings: where the
// system cannot choose a proxy per address itself (before Windows 8.1), the user's configured
// proxy, else WinHTTP's own setting.
HINTERNET session() {
    static HINTERNET handle = [] {
        HINTERNET h =
            ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
        if (h != nullptr) return h;
        WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
        if (::WinHttpGetIEProxyConfigForCurrentUser(&user)) {
            if (user.lpszProxy != nullptr) {
                h = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, user.lpszProxy,
                                  user.lpszProxyBypass != nullptr ? user.lpszProxyBypass
                                                                  : WINHTTP_NO_PROXY_BYPASS,
                                  WINHTTP_FLAG_ASYNC);
            }
            for (LPWSTR s : {user.lpszAutoConfigUrl, user.lpszProxy, user.lpszProxyBypass}) {
                if (s != nullptr) ::GlobalFree(s);
            }
        }
        if (h == nullptr) {
            h = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
        }
        return h;
    }();
    return handle;
}

struct HandleCloser {
    void operator()(HINTERNET h) const { ::WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The parts of an http(s) address that WinHTTP is given.
struct Target {
    bool secure = false;
    std::string scheme;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // with the query, without the fragment

    // Scheme, host and port: where credentials may go.
    std::string origin() const {
        return scheme + "://" + lowered(utf8_of(host)) + ":" + std::to_string(port);
    }
};

// The scheme of `url` in lower case ("http"), or empty when it has none.
std::string scheme_of(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    for (char c : url.substr(0, colon)) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!ok) return {};
    }
    return lowered(url.substr(0, colon));
}

bool crack(const std::string& url, Target& out) {
    std::wstring wide = utf16_of(url);
    if (const auto hash = wide.find(L'#'); hash != std::wstring::npos) wide.resize(hash);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return false;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return false;
    if (parts.dwHostNameLength == 0) return false;
    out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    out.scheme = out.secure ? "https" : "http";
    out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    out.port = parts.nPort;
    out.path.assign(parts.lpszUrlPath != nullptr ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
    if (out.path.empty()) out.path = L"/";
    if (parts.lpszExtraInfo != nullptr)
        out.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    return true;
}

// `location` read against `base`, as a browser would.
std::string resolve(const std::string& base, const std::string& location) {
    const std::wstring b = utf16_of(base);
    const std::wstring l = utf16_of(location);
    std::wstring out(2048, L'\0');
    DWORD n = static_cast<DWORD>(out.size());
    HRESULT hr = ::UrlCombineW(b.c_str(), l.c_str(), out.data(), &n, 0);
    if (hr == E_POINTER) {
        out.assign(n + 1, L'\0');
        n = static_cast<DWORD>(out.size());
        hr = ::UrlCombineW(b.c_str(), l.c_str(), out.data(), &n, 0);
    }
    if (FAILED(hr)) return location;
    out.resize(n);
    return utf8_of(out);
}

std::string system_text(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                         FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                                     reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string out;
    if (n > 0 && text != nullptr) out = std::string(trimmed(utf8_of(std::wstring_view(text, n))));
    if (text != nullptr) ::LocalFree(text);
    return out;
}

std::string tls_problem(DWORD flags) {
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA)
        return "the certificate's issuer is not trusted";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID)
        return "the certificate is for another name";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID)
        return "the certificate has expired or is not valid yet";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return "the certificate was revoked";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED)
        return "the certificate's revocation could not be checked";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) return "the certificate is not valid";
    return "the secure channel could not be set up";
}

// What is sent on one hop of a redirect chain.
struct Hop {
    std::string url;
    std::string method;
    HttpHeaderList headers;
    bool send_body = false;
};

class Exchange {
  public:
    Exchange(const HttpExchange& ex, std::stop_token cancel)
        : ex_(ex), cancel_(std::move(cancel)), started_(SteadyClock::now()) {
        if (ex.total_timeout.count() > 0) deadline_ = started_ + ex.total_timeout;
    }
    ~Exchange() {
        if (cancelled_ != nullptr) ::CloseHandle(cancelled_);
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    HttpOutcome run();

  private:
    enum class Wait { done, cancelled, timed_out, connect_timed_out, silent };
    enum class Step { final, redirect, stopped };

    Step hop(const Hop& hop, std::string& location);
    Wait wait(Pending& p, SteadyClock::time_point hop_started);
    // Has `caller` start an operation and waits for it; false (with outcome_ set) when it
    // failed, was cancelled or ran out of time.
    bool perform(Pending& p, Caller& caller, SteadyClock::time_point hop_started, const Target& to,
                 std::function<BOOL(HINTERNET)> start);
    void fail(std::string error) {
        outcome_.failure = HttpFailure::failed;
        outcome_.error = std::move(error);
    }
    void fail_code(DWORD code, const Target& to, DWORD tls);
    bool read_headers(HINTERNET request);

    const HttpExchange& ex_;
    std::stop_token cancel_;
    SteadyClock::time_point started_;
    SteadyClock::time_point deadline_ = SteadyClock::time_point::max();
    HANDLE cancelled_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HttpOutcome outcome_;
};

Exchange::Wait Exchange::wait(Pending& p, SteadyClock::time_point hop_started) {
    const HANDLE events[2] = {p.done, cancelled_};
    for (;;) {
        auto until = deadline_;
        if (ex_.silence_timeout.count() > 0)
            until = std::min(until, p.heard_at() + ex_.silence_timeout);
        if (ex_.connect_timeout.count() > 0 && !p.connected)
            until = std::min(until, hop_started + ex_.connect_timeout);
        DWORD ms = INFINITE;
        if (until != SteadyClock::time_point::max()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now()).count();
            ms = static_cast<DWORD>(std::clamp<long long>(left, 0, 0x7fffffff));
        }
        const DWORD r = ::WaitForMultipleObjects(2, events, FALSE, ms);
        if (r == WAIT_OBJECT_0) return Wait::done;
        if (r == WAIT_OBJECT_0 + 1) return Wait::cancelled;
        if (r != WAIT_TIMEOUT) return Wait::cancelled;
        const auto now = SteadyClock::now();
        if (now >= deadline_) return Wait::timed_out;
        if (ex_.connect_timeout.count() > 0 && !p.connected &&
            now >= hop_started + ex_.connect_timeout)
            return Wait::connect_timed_out;
        if (ex_.silence_timeout.count() > 0 && now >= p.heard_at() + ex_.silence_timeout)
            return Wait::silent;
        // A byte came in meanwhile: the silence clock starts again.
    }
}

void Exchange::fail_code(DWORD code, const Target& to, DWORD tls) {
    const std::string host = utf8_of(to.host);
    switch (code) {
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return fail("Could not resolve host: " + host);
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return fail("Failed to connect to " + host + " port " + std::to_string(to.port) +
                        ": Couldn't connect to server");
        case ERROR_WINHTTP_TIMEOUT:
            return fail("Operation timed out (" + host + ")");
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            return fail("TLS connection to " + host + " failed: " + tls_problem(tls));
        case ERROR_WINHTTP_SECURE_INVALID_CA:
            return fail("TLS connection to " + host +
                        " failed: " + tls_problem(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA));
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
            return fail("TLS connection to " + host +
                        " failed: " + tls_problem(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID));
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
            return fail("TLS connection to " + host +
                        " failed: " + tls_problem(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID));
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return fail("Connection to " + host + " was reset");
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return fail("The server " + host + " did not answer in HTTP");
        default: {
            std::string text = system_text(code);
            return fail("HTTP transfer failed (WinHTTP error " + std::to_string(code) + ")" +
                        (text.empty() ? "" : ": " + text));
        }
    }
}

bool Exchange::perform(Pending& p, Caller& caller, SteadyClock::time_point hop_started,
                       const Target& to, std::function<BOOL(HINTERNET)> start) {
    ::ResetEvent(p.done);
    caller.post(std::move(start));
    switch (wait(p, hop_started)) {
        case Wait::done:
            break;
        case Wait::cancelled:
            outcome_.failure = HttpFailure::cancelled;
            return false;
        case Wait::silent:
            outcome_.failure = HttpFailure::silent;
            return false;
        case Wait::timed_out: {
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                SteadyClock::now() - started_);
            fail("Operation timed out after " + std::to_string(took.count()) +
                 " milliseconds with " + std::to_string(outcome_.body.size()) + " bytes received");
            return false;
        }
        case Wait::connect_timed_out:
            fail("Connection timed out after " + std::to_string(ex_.connect_timeout.count()) +
                 " milliseconds");
            return false;
    }
    if (p.completed == kRefused) {
        fail_code(p.error, to, p.secure_failure);
        return false;
    }
    if (p.completed == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
        if (p.error == ERROR_WINHTTP_TIMEOUT && !p.connected) {
            fail("Connection timed out after " + std::to_string(ex_.connect_timeout.count()) +
                 " milliseconds");
        } else {
            fail_code(p.error, to, p.secure_failure);
        }
        return false;
    }
    return true;
}

bool Exchange::read_headers(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
        fail("The server's reply has no status");
        return false;
    }
    outcome_.status = static_cast<int>(status);
    outcome_.headers.clear();
    DWORD bytes = 0;
    ::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                          WINHTTP_NO_OUTPUT_BUFFER, &bytes, WINHTTP_NO_HEADER_INDEX);
    if (bytes == 0) return true;
    std::wstring raw(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                               WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &bytes,
                               WINHTTP_NO_HEADER_INDEX))
        return true;
    raw.resize(bytes / sizeof(wchar_t));
    const std::string text = utf8_of(raw);
    std::string_view rest = text;
    bool first = true;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (first) {  // the status line
            first = false;
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        outcome_.headers.emplace_back(lowered(trimmed(line.substr(0, colon))),
                                      std::string(trimmed(line.substr(colon + 1))));
    }
    return true;
}

bool is_redirect(int status) {
    return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 ||
           status == 308;
}

Exchange::Step Exchange::hop(const Hop& hop, std::string& location) {
    Target to;
    if (!crack(hop.url, to)) {
        fail("URL malformed or not an http(s) address: " + hop.url);
        return Step::stopped;
    }
    HINTERNET s = session();
    if (s == nullptr) {
        fail_code(::GetLastError(), to, 0);
        return Step::stopped;
    }
    Handle connection(::WinHttpConnect(s, to.host.c_str(), to.port, 0));
    if (!connection) {
        fail_code(::GetLastError(), to, 0);
        return Step::stopped;
    }
    const std::wstring verb = utf16_of(hop.method);
    Handle request(::WinHttpOpenRequest(connection.get(), verb.c_str(), to.path.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        to.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) {
        fail_code(::GetLastError(), to, 0);
        return Step::stopped;
    }
    HINTERNET r = request.get();
    auto pending = std::make_shared<Pending>();
    if (pending->done == nullptr) {
        fail_code(::GetLastError(), to, 0);
        return Step::stopped;
    }
    // From here on the handle holds the state until its closing is reported.
    if (::WinHttpSetStatusCallback(r, on_status, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK) {
        fail_code(::GetLastError(), to, 0);
        return Step::stopped;
    }
    auto* ref = new PendingRef(pending);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(ref);
    if (!::WinHttpSetOption(r, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) {
        delete ref;
        fail_code(::GetLastError(), to, 0);
        return Step::stopped;
    }
    Pending& p = *pending;

    // Redirects are followed above, cookies are not kept (as the Linux client does), and the
    // user's Windows credentials are never offered to a server on its own initiative.
    DWORD off = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    ::WinHttpSetOption(r, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof(off));
    DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    ::WinHttpSetOption(r, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof(logon));
    // The limits are kept here (closing the handle); WinHTTP's own stay out of the way,
    // but for connecting, which it reports more precisely.
    const int connect_ms =
        ex_.connect_timeout.count() > 0 ? static_cast<int>(ex_.connect_timeout.count()) : -1;
    ::WinHttpSetTimeouts(r, connect_ms, connect_ms, -1, -1);

    std::wstring headers;
    bool has_agent = false;
    for (const auto& [k, v] : hop.headers) {
        if (lowered(k) == "user-agent") has_agent = true;
        headers += utf16_of(k) + L": " + utf16_of(v) + L"\r\n";
    }
    if (!has_agent && !ex_.user_agent.empty())
        headers += L"User-Agent: " + utf16_of(ex_.user_agent) + L"\r\n";
    if (!headers.empty() &&
        !::WinHttpAddRequestHeaders(r, headers.c_str(), static_cast<DWORD>(headers.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD)) {
        fail_code(::GetLastError(), to, 0);
        return Step::stopped;
    }

    const auto hop_started = SteadyClock::now();
    p.heard();
    if (hop.send_body) p.body = ex_.body;
    // From here on the calls are the caller thread's, and so are the handles.
    Caller caller(pending, connection.release(), request.release());
    if (!perform(p, caller, hop_started, to, [pending, context](HINTERNET h) {
            const DWORD size = static_cast<DWORD>(pending->body.size());
            return ::WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                        size > 0 ? pending->body.data() : WINHTTP_NO_REQUEST_DATA,
                                        size, size, context);
        }))
        return Step::stopped;
    if (!perform(p, caller, hop_started, to,
                 [](HINTERNET h) { return ::WinHttpReceiveResponse(h, nullptr); }))
        return Step::stopped;
    if (!read_headers(r)) return Step::stopped;

    if (ex_.follow_redirects && is_redirect(outcome_.status)) {
        for (const auto& [k, v] : outcome_.headers) {
            if (k == "location" && !v.empty()) {
                location = v;
                return Step::redirect;
            }
        }
    }

    // The body, piece by piece as it arrives.
    outcome_.body.clear();
    for (;;) {
        if (!perform(p, caller, hop_started, to,
                     [](HINTERNET h) { return ::WinHttpQueryDataAvailable(h, nullptr); }))
            return Step::stopped;
        if (p.bytes == 0) break;
        p.buffer.resize(std::clamp<std::size_t>(p.bytes, 16 * 1024, 1024 * 1024));
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(p.bytes, p.buffer.size()));
        if (!perform(p, caller, hop_started, to, [pending, want](HINTERNET h) {
                return ::WinHttpReadData(h, pending->buffer.data(), want, nullptr);
            }))
            return Step::stopped;
        if (p.bytes == 0) break;
        const std::string_view piece(p.buffer.data(), p.bytes);
        if (ex_.on_data) ex_.on_data(outcome_.status, piece);
        if (ex_.max_body_bytes != 0 && outcome_.body.size() + piece.size() > ex_.max_body_bytes) {
            outcome_.body.append(piece.substr(0, ex_.max_body_bytes - outcome_.body.size()));
            outcome_.body_cut = true;
            break;
        }
        outcome_.body.append(piece);
    }
    return Step::final;
}

HttpOutcome Exchange::run() {
    if (cancelled_ == nullptr) {
        fail("could not start an HTTP transfer");
        return std::move(outcome_);
    }
    std::stop_callback wake(cancel_, [this] { ::SetEvent(cancelled_); });
    Hop next{ex_.url, ex_.method, ex_.headers, ex_.send_body};
    const std::string scheme = scheme_of(ex_.url);
    if (scheme != "http" && scheme != "https") {
        fail("Protocol \"" + scheme +
             "\" not supported: only http and https addresses are fetched");
        return std::move(outcome_);
    }
    Target first;
    if (!crack(ex_.url, first)) {
        fail("URL malformed: " + ex_.url);
        return std::move(outcome_);
    }
    for (int redirects = 0;; ++redirects) {
        if (cancel_.stop_requested()) {
            outcome_.failure = HttpFailure::cancelled;
            return std::move(outcome_);
        }
        std::string location;
        const Step step = hop(next, location);
        if (step == Step::stopped) return std::move(outcome_);
        if (step == Step::final) {
            outcome_.effective_url = next.url;
            return std::move(outcome_);
        }
        if (redirects == kMaxHttpRedirects) {
            fail("Maximum (" + std::to_string(kMaxHttpRedirects) + ") redirects followed");
            return std::move(outcome_);
        }
        std::string url = resolve(next.url, location);
        const std::string to_scheme = scheme_of(url);
        Target to;
        if ((to_scheme != "http" && to_scheme != "https") || !crack(url, to)) {
            fail("Refused a redirect to " + url + ": only http and https addresses are fetched");
            return std::move(outcome_);
        }
        const int status = outcome_.status;
        const bool to_get = (status == 303 && next.method != "HEAD") ||
                            ((status == 301 || status == 302) && next.method == "POST");
        HttpHeaderList headers;
        for (auto& [k, v] : next.headers) {
            const std::string name = lowered(k);
            if (to_get && (name == "content-type" || name == "content-length")) continue;
            if (to.origin() != first.origin() && (name == "authorization" || name == "cookie"))
                continue;
            headers.emplace_back(k, v);
        }
        next.url = std::move(url);
        next.headers = std::move(headers);
        if (to_get) {
            next.method = "GET";
            next.send_body = false;
        }
    }
}

}  // namespace

HttpOutcome http_exchange(const HttpExchange& exchange, std::stop_token cancel) {
    return Exchange(exchange, std::move(cancel)).run();
}

}  // namespace ruvo::os
