/*
 * Binds one global shortcut through the desktop portal on D-Bus and passes its presses and
 * releases to a handler. register_hotkey translates the accelerator, connects, opens a portal
 * session, subscribes to its signals and asks for the binding. The portal answers a request with a
 * later signal, so a private GLib loop on its own thread receives signals while the calling thread
 * waits in request. The handler runs on that loop's thread, and mu guards it between the two.
 */
#include "platform/freedesktop/portal_hotkey_service.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "util/log.hpp"

namespace ruvo::platform {
namespace {

constexpr const char* kTarget = "ruvo_platform";
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kShortcutId = "toggle-pet";
constexpr int kCallMs = 5000;
// How long the start waits for the desktop's answer. A desktop that asks the user first may
// bind the shortcut later; its presses are taken whenever they come.
constexpr auto kAnswerLimit = std::chrono::seconds(10);

// Takes over the error and frees it, so the caller must not use it afterwards. A null error gives
// a general text.
std::string take_error(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A portal request's answer: its response code and results (owned).
struct Answer {
    // Starts non-zero, so an Answer that was not filled in would count as refused in request.
    guint32 code = 2;
    GVariant* results = nullptr;
};

// Lives on the heap because the signal subscription owns it: the subscription's free function
// deletes it, and request must not. The future that request holds keeps its own share of the
// result, so it can still be read after that.
struct ResponseWait {
    std::promise<Answer> promise;
    std::atomic<bool> answered{false};
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
    auto* wait = static_cast<ResponseWait*>(data);
    // A promise can be set only once and throws the second time, so a repeated signal is dropped
    // here.
    if (wait->answered.exchange(true)) return;
    Answer a;
    // The "@" hands over a new reference to the results, which whoever takes the Answer has to
    // release.
    g_variant_get(parameters, "(u@a{sv})", &a.code, &a.results);
    wait->promise.set_value(a);
}

}  // namespace

// Splits at each '+' and treats the last part as the key and those before it as modifiers, so
// "CmdOrCtrl+Shift+P" becomes "CTRL+SHIFT+p". Modifiers are matched without regard to case and
// keep their order.
util::Result<std::string> portal_trigger(const std::string& accelerator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto plus = accelerator.find('+', start);
        // For the last part `plus` is npos, and the huge count makes substr run to the end of the
        // text.
        parts.push_back(accelerator.substr(start, plus - start));
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    // Catches an empty accelerator as well as one that ends in '+', such as "Ctrl+". An empty part
    // further forward, as in "Ctrl++P", is reported as an unknown modifier.
    if (parts.back().empty()) return util::Error("no key in the shortcut '" + accelerator + "'");
    std::string out;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string m = lower(parts[i]);
        std::string word;
        if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control")
            word = "CTRL";
        else if (m == "shift")
            word = "SHIFT";
        else if (m == "alt")
            word = "ALT";
        else if (m == "super" || m == "meta")
            word = "LOGO";
        else
            return util::Error("unknown modifier '" + parts[i] + "' in '" + accelerator + "'");
        out += word + "+";
    }
    const std::string& key = parts.back();
    // A letter by its key's name, which is the small letter; other keys by their names.
    out += key.size() == 1 ? lower(key) : key;
    return out;
}

struct PortalHotkeyService::Impl {
    GDBusConnection* bus = nullptr;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    // Written before the shortcut signals are subscribed to, since on_shortcut compares against it
    // on the loop's thread.
    std::string session;  // the portal session's object path, once opened
    guint activated = 0;
    guint deactivated = 0;
    std::mutex mu;
    std::function<void(bool)> handler;
    // Counts the requests, so that each gets a handle token and an answer path of its own.
    int tokens = 0;

    // Takes things down in the reverse order of use: the session and subscriptions need the bus,
    // and the thread must have left the loop before the loop and its context are released. The
    // service must not be destroyed from within its handler, because that runs on the thread
    // joined here.
    ~Impl() {
        if (bus != nullptr) {
            if (!session.empty()) {
                // The desktop lets go of the shortcut with the session.
                GVariant* r = g_dbus_connection_call_sync(
                    bus, kPortal, session.c_str(), "org.freedesktop.portal.Session", "Close",
                    nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
                if (r != nullptr) g_variant_unref(r);
            }
            // GLib's subscription ids are never 0, so 0 stands for not subscribed.
            if (activated != 0) g_dbus_connection_signal_unsubscribe(bus, activated);
            if (deactivated != 0) g_dbus_connection_signal_unsubscribe(bus, deactivated);
        }
        if (loop != nullptr) {
            g_main_loop_quit(loop);
            if (thread.joinable()) thread.join();
            g_main_loop_unref(loop);
        }
        if (context != nullptr) g_main_context_unref(context);
        if (bus != nullptr) g_object_unref(bus);
    }

    util::Result<void> connect() {
        // Makes a repeated call harmless: the bus, loop and thread of the first successful call
        // are kept.
        if (bus != nullptr) return {};
        GError* error = nullptr;
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus == nullptr) return util::Error("no session bus: " + take_error(error));
        // Signals are delivered on this service's own loop, never on a caller's.
        context = g_main_context_new();
        loop = g_main_loop_new(context, FALSE);
        thread = std::thread([this] {
            // GDBus delivers a signal to the context that was the thread's default when the
            // subscription was made. Making this one the default lets subscribe tie its signals to
            // this loop.
            g_main_context_push_thread_default(context);
            g_main_loop_run(loop);
            g_main_context_pop_thread_default(context);
        });
        return {};
    }

    // Subscribes on this service's loop: from its own thread, where the subscription takes the
    // thread's default context (which only that thread can make its default).
    guint subscribe(const char* interface, const char* member, const char* path,
                    GDBusSignalCallback callback, gpointer data, GDestroyNotify free_data) {
        // The call's data sits on the caller's stack and is used from the loop's thread, so
        // subscribe has to block on the future before it returns.
        struct Call {
            Impl* self;
            const char* interface;
            const char* member;
            const char* path;
            GDBusSignalCallback callback;
            gpointer data;
            GDestroyNotify free_data;
            std::promise<guint> id;
        } call{this, interface, member, path, callback, data, free_data, {}};
        auto id = call.id.get_future();
        g_main_context_invoke(
            context,
            [](gpointer p) -> gboolean {
                auto* c = static_cast<Call*>(p);
                c->id.set_value(g_dbus_connection_signal_subscribe(
                    c->self->bus, kPortal, c->interface, c->member, c->path, nullptr,
                    G_DBUS_SIGNAL_FLAGS_NONE, c->callback, c->data, c->free_data));
                // Removes the source after one run; otherwise the loop would subscribe again and
                // again.
                return G_SOURCE_REMOVE;
            },
            &call);
        return id.get();
    }

    // One portal request: `method` of the shortcuts interface with `args` built around the
    // request's handle token; its results once the desktop answers.
    util::Result<GVariant*> request(const char* method,
                                    const std::function<GVariant*(const char* token)>& args) {
        const std::string token =
            "ruvo" + std::to_string(::getpid()) + "_" + std::to_string(++tokens);
        // The portal builds the request's path from the caller's bus name and the token. With the
        // name ":1.42", process 4321 and the first request, the path ends in
        // "/request/1_42/ruvo4321_1".
        std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without the ':'
        std::replace(sender.begin(), sender.end(), '.', '_');
        const std::string path = std::string(kPath) + "/request/" + sender + "/" + token;

        auto* wait = new ResponseWait;
        auto answer = wait->promise.get_future();
        // Subscribing comes before the call, because the answer may be sent as soon as the portal
        // has the request and would be missed otherwise. Knowing the path in advance is what makes
        // this possible.
        const guint id =
            subscribe("org.freedesktop.portal.Request", "Response", path.c_str(), on_response, wait,
                      [](gpointer w) { delete static_cast<ResponseWait*>(w); });
        GError* error = nullptr;
        // The reply only names the request; the results come with the Response signal. kCallMs
        // limits this call, and kAnswerLimit limits the wait for the signal after it.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, kPortal, kPath, kShortcuts, method, args(token.c_str()), G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, &error);
        if (reply == nullptr) {
            // Ending the subscription also lets go of `wait`, so it is not deleted here.
            g_dbus_connection_signal_unsubscribe(bus, id);
            return util::Error(std::string(method) + " failed: " + take_error(error));
        }
        g_variant_unref(reply);
        const bool in_time = answer.wait_for(kAnswerLimit) == std::future_status::ready;
        // Done before the outcome is looked at, so that an answer and a timeout both end the
        // subscription.
        g_dbus_connection_signal_unsubscribe(bus, id);
        if (!in_time)
            return util::Error(std::string("the desktop did not answer ") + method + " within " +
                               std::to_string(kAnswerLimit.count()) +
                               " s (it may be asking the user)");
        Answer a = answer.get();
        if (a.code != 0) {
            // A refusal can carry results too, and no caller sees them, so they are released here.
            if (a.results != nullptr) g_variant_unref(a.results);
            return util::Error(a.code == 1 ? "the desktop declined the shortcut"
                                           : std::string("the desktop refused ") + method);
        }
        // Ownership goes to the caller, who must unref the results.
        return a.results;
    }

    static void on_shortcut(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* member, GVariant* parameters, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const gchar* session = nullptr;
        const gchar* id = nullptr;
        guint64 timestamp = 0;
        // The "&" strings point into `parameters` and are valid only as long as it is. The null at
        // the end skips the options.
        g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, &timestamp, nullptr);
        // The subscriptions match on the portal's path, not on a session, so signals for another
        // session or shortcut id are dropped here.
        if (self->session != session || std::string(id) != kShortcutId) return;
        // Copied under the lock and called outside it, so a handler that is slow or calls
        // register_hotkey does not run with mu held.
        std::function<void(bool)> handler;
        {
            std::lock_guard lock(self->mu);
            handler = self->handler;
        }
        // True for a press, false for the release, as both signals share this callback.
        if (handler) handler(std::string(member) == "Activated");
    }
};

PortalHotkeyService::PortalHotkeyService() : impl_(std::make_unique<Impl>()) {}

PortalHotkeyService::~PortalHotkeyService() = default;

// Asks for the interface's version and looks only at whether an answer comes, not at the number.
// It blocks for up to kCallMs, and no bus, no portal and no such interface all give false.
bool PortalHotkeyService::offered() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    GVariant* r = g_dbus_connection_call_sync(
        bus, kPortal, kPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kShortcuts, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        kCallMs, nullptr, nullptr);
    g_object_unref(bus);
    if (r == nullptr) return false;
    g_variant_unref(r);
    return true;
}

util::Result<void> PortalHotkeyService::register_hotkey(const std::string& accelerator,
                                                        std::function<void(bool)> handler) {
    auto trigger = portal_trigger(accelerator);
    if (!trigger) return trigger.error();
    {
        std::lock_guard lock(impl_->mu);
        // A stored handler marks the service as taken: it holds one shortcut, and a second
        // registration is turned away before anything is sent.
        if (impl_->handler) return util::Error("the portal's shortcut is bound already");
    }
    if (auto c = impl_->connect(); !c) return c.error();

    // The session outlives a failed binding, so another attempt uses it again and does not
    // subscribe twice.
    if (impl_->session.empty()) {
        auto opened = impl_->request("CreateSession", [](const char* token) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token));
            g_variant_builder_add(&options, "{sv}", "session_handle_token",
                                  g_variant_new_string(token));
            return g_variant_new("(a{sv})", &options);
        });
        if (!opened) return opened.error();
        const gchar* handle = nullptr;
        // The handle points into the results, so it is copied to impl_->session before they are
        // released.
        if (g_variant_lookup(*opened, "session_handle", "&s", &handle) && handle != nullptr)
            impl_->session = handle;
        g_variant_unref(*opened);
        if (impl_->session.empty()) return util::Error("the portal opened no session");
        impl_->activated = impl_->subscribe(kShortcuts, "Activated", kPath, Impl::on_shortcut,
                                            impl_.get(), nullptr);
        impl_->deactivated = impl_->subscribe(kShortcuts, "Deactivated", kPath, Impl::on_shortcut,
                                              impl_.get(), nullptr);
    }
    {
        // Stored before the binding is asked for, so that a press arriving right after the desktop
        // binds the shortcut finds its handler.
        std::lock_guard lock(impl_->mu);
        impl_->handler = std::move(handler);
    }

    const std::string session = impl_->session;
    const std::string preferred = *trigger;
    auto bound = impl_->request("BindShortcuts", [&](const char* token) {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&props, "{sv}", "description",
                              g_variant_new_string("Hide or show RUVO"));
        // This is a wish: the desktop may give the shortcut other keys, which is why the answer is
        // read for the keys further down.
        g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                              g_variant_new_string(preferred.c_str()));
        g_variant_builder_add(&list, "(sa{sv})", kShortcutId, &props);
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token));
        // Putting the builders into the value ends them and frees what they hold, so they need no
        // clearing.
        return g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &list, "", &options);
    });
    // Unanswered, the handler stays: a shortcut the user grants later still works.
    if (!bound) return bound.error();
    // The desktop names the shortcuts it bound and the keys it gave them.
    std::string keys;
    // A successful answer alone does not prove the binding; our id must be in the list it returns.
    bool ours = false;
    GVariant* shortcuts = g_variant_lookup_value(*bound, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    if (shortcuts != nullptr) {
        GVariantIter it;
        g_variant_iter_init(&it, shortcuts);
        const gchar* id = nullptr;
        GVariant* props = nullptr;
        // Each turn yields a new reference to `props`, released at the end of the body, while `id`
        // is only borrowed. The description is borrowed from `props` as well, so it is copied into
        // `keys` first.
        while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &props)) {
            if (std::string(id) == kShortcutId) {
                ours = true;
                const gchar* description = nullptr;
                if (g_variant_lookup(props, "trigger_description", "&s", &description) &&
                    description != nullptr)
                    keys = description;
            }
            g_variant_unref(props);
        }
        g_variant_unref(shortcuts);
    }
    g_variant_unref(*bound);
    if (!ours) {
        std::lock_guard lock(impl_->mu);
        // Cleared so that a later register_hotkey is not turned away as bound already.
        impl_->handler = nullptr;
        return util::Error("the desktop did not bind the shortcut");
    }
    // Logs the wanted trigger beside the keys the desktop named, since the two can differ. A
    // shortcut may be bound without keys, and that still counts as success.
    util::log_info(kTarget, "global shortcut bound by the desktop",
                   {{"asked", preferred}, {"keys", keys.empty() ? "(none yet)" : keys}});
    return {};
}

}  // namespace ruvo::platform
