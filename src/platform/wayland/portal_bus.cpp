/*
 * Calls the desktop portal over a session-bus connection of its own, blocking until each call is
 * done. Plain calls return their reply directly, but a portal request answers later by a signal,
 * so request() subscribes first, makes the call and then runs a private main context until the
 * signal or a timer fires. The signal handler and the timer report through local variables of that
 * waiting function, which therefore has to detach both before it returns. Failures reported by
 * GLib come back as error results, except where a session or request is merely being closed.
 */
#include "platform/wayland/portal_bus.hpp"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>
#include <utility>

namespace ruvo::platform {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
// The first call starts the portal and its back ends, which takes a while on a busy machine.
constexpr int kCallTimeoutMs = 30000;

struct Waiting {
    bool answered = false;
    PortalResponse response;
};

// Runs inside the context iteration of request(), on the waiting thread, so `waiting` needs no
// lock. The "@" in the format hands over a new reference, which the response then owns; a second
// signal is ignored because storing its results would lose the first reference.
void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
    auto* waiting = static_cast<Waiting*>(data);
    if (waiting->answered) return;
    guint32 code = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    waiting->response.code = code;
    waiting->response.results = results;
    waiting->answered = true;
}

gboolean on_timeout(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

}  // namespace

std::string take_error(GError* error) {
    if (error == nullptr) return "unknown error";
    std::string message = error->message != nullptr ? error->message : "unknown error";
    g_error_free(error);
    return message;
}

// Leaving null behind keeps a single owner; otherwise both destructors would release the same
// reference.
PortalResponse::PortalResponse(PortalResponse&& other) noexcept
    : code(other.code), results(std::exchange(other.results, nullptr)) {}

PortalResponse& PortalResponse::operator=(PortalResponse&& other) noexcept {
    if (this != &other) {
        if (results != nullptr) g_variant_unref(results);
        code = other.code;
        results = std::exchange(other.results, nullptr);
    }
    return *this;
}

PortalResponse::~PortalResponse() {
    if (results != nullptr) g_variant_unref(results);
}

GVariant* PortalResponse::value(const char* key) const {
    if (results == nullptr) return nullptr;
    return g_variant_lookup_value(results, key, nullptr);
}

// g_variant_get_string reads both strings and object paths, so either is accepted. The reference
// from value() is released once the text is copied.
std::string PortalResponse::text(const char* key) const {
    GVariant* v = value(key);
    if (v == nullptr) return {};
    std::string out;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
        out = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return out;
}

PortalBus::~PortalBus() {
    g_object_unref(connection_);
}

util::Result<std::shared_ptr<PortalBus>> PortalBus::connect() {
    GError* error = nullptr;
    // A connection of our own, so that closing it ends every portal session it opened.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) return util::Error("no session bus: " + take_error(error));
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (connection == nullptr) return util::Error("no session bus: " + take_error(error));
    // Losing the bus is to show up as failed calls, not to end the process.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return std::shared_ptr<PortalBus>(new PortalBus(connection));
}

// Properties.Get wraps the value in a variant, hence the second unpacking. A value of another type
// leaves 0, which is reported as an interface that is not offered.
util::Result<std::uint32_t> PortalBus::version(const char* interface) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) return util::Error(take_error(error));
    GVariant* inner = nullptr;
    g_variant_get(reply, "(v)", &inner);
    std::uint32_t version = 0;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) version = g_variant_get_uint32(inner);
    g_variant_unref(inner);
    g_variant_unref(reply);
    if (version == 0) return util::Error(std::string("the portal does not offer ") + interface);
    return version;
}

util::Result<PortalResponse> PortalBus::request(const char* interface, const char* method,
                                                GVariant* args, const std::string& token,
                                                std::chrono::milliseconds wait) {
    // The answer comes as a signal on a path made of our bus name and the token; listening
    // starts before the call so that a quick answer is not missed.
    std::string sender = g_dbus_connection_get_unique_name(connection_) + 1;
    // The name :1.42 becomes 1_42: the + 1 above drops the colon, and a dot is not allowed in an
    // object path. With token ruvo4711_3 the path ends in /request/1_42/ruvo4711_3.
    for (char& c : sender)
        if (c == '.') c = '_';
    const std::string path = std::string(kPortalPath) + "/request/" + sender + "/" + token;

    // GDBus delivers signals to the context that was the thread's default when subscribing, so the
    // push has to come before the subscription. With a private context the wait needs no running
    // main loop and dispatches no unrelated callbacks.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    Waiting waiting;
    const guint subscription = g_dbus_connection_signal_subscribe(
        connection_, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &waiting, nullptr);
    GError* error = nullptr;
    util::Result<PortalResponse> outcome = util::Error("no answer");
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, kPortalName, kPortalPath, interface, method, args, G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
        outcome = util::Error(take_error(error));
    } else {
        g_variant_unref(reply);
        bool timed_out = false;
        GSource* timer = g_timeout_source_new(static_cast<guint>(wait.count()));
        g_source_set_callback(timer, on_timeout, &timed_out, nullptr);
        g_source_attach(timer, context);
        while (!waiting.answered && !timed_out) g_main_context_iteration(context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        // Tested before the timeout, so an answer arriving together with the timer wins. A refusal
        // is an answer too: the caller has to look at `code`.
        if (waiting.answered) {
            outcome = std::move(waiting.response);
        } else {
            // Nobody answered (a dialog left open): the request is withdrawn.
            GVariant* closed = g_dbus_connection_call_sync(
                connection_, kPortalName, path.c_str(), "org.freedesktop.portal.Request", "Close",
                nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
            if (closed != nullptr) g_variant_unref(closed);
            outcome = util::Error(
                util::ErrorKind::TimedOut,
                "no answer from the desktop within " + std::to_string(wait.count() / 1000) + " s");
        }
    }
    // This and the drain below must come before `waiting` leaves the stack, because on_response
    // writes through its address.
    g_dbus_connection_signal_unsubscribe(connection_, subscription);
    // Signals already queued for this context are dropped with it.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return outcome;
}

// The caller owns the returned tuple and must unref it. The null reply type accepts any signature,
// so the caller has to know what the method returns.
util::Result<GVariant*> PortalBus::call(const char* interface, const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection_, kPortalName, kPortalPath, interface,
                                                  method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) return util::Error(take_error(error));
    return reply;
}

// The "h" in the reply is only an index into the descriptor list sent beside it.
// g_unix_fd_list_get duplicates the descriptor, so the result stays open when the list is released
// and closes its own copies.
util::Result<int> PortalBus::call_for_fd(const char* interface, const char* method,
                                         GVariant* args) {
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        connection_, kPortalName, kPortalPath, interface, method, args, G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &error);
    if (reply == nullptr) return util::Error(take_error(error));
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    int fd = -1;
    if (fds != nullptr) {
        fd = g_unix_fd_list_get(fds, index, &error);
        g_object_unref(fds);
    }
    if (fd < 0) return util::Error("the portal sent no file descriptor");
    return fd;
}

// Failures are not reported, since the caller is giving the session up anyway.
void PortalBus::close_session(const std::string& handle) {
    if (handle.empty()) return;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, kPortalName, handle.c_str(), "org.freedesktop.portal.Session", "Close",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
}

// In process 4711 the first token is ruvo4711_1. The atomic counter keeps tokens distinct across
// threads, and they hold only letters, digits and underscores because they become part of an
// object path.
std::string PortalBus::new_token() {
    static std::atomic<unsigned> counter{0};
    return "ruvo" + std::to_string(static_cast<unsigned>(getpid())) + "_" +
           std::to_string(++counter);
}

}  // namespace ruvo::platform
