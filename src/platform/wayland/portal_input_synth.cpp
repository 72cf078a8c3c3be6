/*
 * Drives pointer and keyboard through the desktop portal's remote control. Opening an input
 * session starts a portal session if none is live, possibly after a consent dialog, and later
 * openings share it. The start selects devices, asks for one screen, reads that screen's stream so
 * that absolute motion works, and stores the consent token for the next start. Each action checks
 * the granted devices under the owner's mutex, releases it and sends its event through notify(),
 * which takes the mutex again. A failed event ends the portal session, and the next opening starts
 * another.
 */
#include "platform/wayland/portal_input_synth.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/wayland/key_symbols.hpp"
#include "platform/wayland/output_scale.hpp"
#include "platform/wayland/pipewire_frames.hpp"
#include "platform/wayland/portal_bus.hpp"
#include "util/log.hpp"

namespace ruvo::platform {
namespace {

constexpr const char* kTarget = "wayland_input";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr std::uint32_t kKeyboard = 1;
constexpr std::uint32_t kPointer = 2;
constexpr std::uint32_t kMonitorSource = 1;
constexpr std::uint32_t kPersistUntilRevoked = 2;
constexpr auto kQuickAnswer = std::chrono::seconds(30);
// The portal ended the session on its own, neither granted nor declined.
constexpr const char* kNotStarted = "the desktop did not start remote control";
constexpr auto kNotStartedPause = std::chrono::seconds(1);

// Returns a floating dictionary, which the call it is placed in takes over. Without a token the
// dictionary is empty but still typed, as the methods expect the argument either way.
GVariant* options_with(const std::string& token) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    if (!token.empty())
        g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    return g_variant_builder_end(&b);
}

}  // namespace

class PortalInputSession final : public InputSession {
  public:
    explicit PortalInputSession(PortalInputSynth& owner) : owner_(owner) {}
    ~PortalInputSession() override {
        // Keys go up in reverse order: Control, Shift and T held are released as T, Shift,
        // Control. Errors are dropped, as a destructor has nobody to report them to.
        for (auto it = held_.rbegin(); it != held_.rend(); ++it) (void)keysym(*it, false);
    }

    // This is the last target that move_to sent successfully, by whichever session; movement of
    // the user's own mouse does not show in it.
    util::Result<PhysicalPoint> cursor_position() override {
        std::lock_guard lock(owner_.mu_);
        if (!owner_.last_pointer_)
            return util::Error(
                "this desktop does not tell where the pointer is until RUVO has moved it; move "
                "it first");
        return *owner_.last_pointer_;
    }

    util::Result<void> move_to(int x, int y) override {
        StreamPoint at;
        std::uint32_t stream = 0;
        {
            std::lock_guard lock(owner_.mu_);
            if (auto r = need(kPointer, "the pointer"); !r) return r;
            if (!owner_.has_stream_)
                return util::Error("the desktop shared no screen to move the pointer on");
            // Desktop points are the stream's pixels; the motion is in the stream's logical
            // units (or its pixels, where the desktop reads it so), which differ from them at
            // a monitor scale other than 1.
            const PhysicalSize logical = owner_.stream_logical_;
            const PhysicalSize pixels = owner_.stream_pixels_;
            // A logical width of 1920 with a picture 2880 pixels wide gives 1.5. A stream at
            // logical x 1920 then starts at pixel 2880, and x = 3000 lies 120 pixels into it. If
            // either width is unknown, for instance because no first picture came, the scale is 1.
            const double scale = logical.width > 0 && pixels.width > 0
                                     ? static_cast<double>(pixels.width) / logical.width
                                     : 1.0;
            const double left = owner_.stream_position_.x * scale;
            const double top = owner_.stream_position_.y * scale;
            const auto motion = stream_motion(
                logical, pixels, owner_.options_.motion_in_stream_pixels, x - left, y - top);
            if (!motion) {
                if (owner_.options_.motion_in_stream_pixels && scale != 1.0)
                    return util::Error(
                        "(" + std::to_string(x) + ", " + std::to_string(y) +
                        ") cannot be reached: at this monitor's scale the desktop's remote "
                        "control takes pointer positions only up to " +
                        std::to_string(logical.width) + "x" + std::to_string(logical.height) +
                        " of the picture; use read_ui with click_ui for controls beyond");
                return util::Error("(" + std::to_string(x) + ", " + std::to_string(y) +
                                   ") is outside the shared screen");
            }
            at = *motion;
            stream = owner_.stream_;
        }
        // notify() takes owner_.mu_ itself, so the block above has already released it and left
        // copies in `at` and `stream`.
        if (auto r = owner_.notify("NotifyPointerMotionAbsolute",
                                   g_variant_new("(udd)", stream, at.x, at.y));
            !r)
            return r;
        // Recorded only after the desktop accepted the motion, so that cursor_position() does not
        // report a move that failed.
        std::lock_guard lock(owner_.mu_);
        owner_.last_pointer_ = PhysicalPoint{x, y};
        return {};
    }

    util::Result<void> click(MouseButton button) override {
        {
            std::lock_guard lock(owner_.mu_);
            if (auto r = need(kPointer, "the pointer"); !r) return r;
        }
        const auto code = static_cast<gint32>(button_code(button));
        if (auto r = owner_.notify("NotifyPointerButton", g_variant_new("(iu)", code, 1u)); !r)
            return r;
        return owner_.notify("NotifyPointerButton", g_variant_new("(iu)", code, 0u));
    }

    // Axis 0 is vertical and 1 horizontal, both counted in wheel steps. A zero sends nothing, so
    // (0, 0) only checks the permission, and a failed vertical step returns before the horizontal
    // one.
    util::Result<void> scroll(int vertical, int horizontal) override {
        {
            std::lock_guard lock(owner_.mu_);
            if (auto r = need(kPointer, "the pointer"); !r) return r;
        }
        if (vertical != 0) {
            if (auto r =
                    owner_.notify("NotifyPointerAxisDiscrete", g_variant_new("(ui)", 0u, vertical));
                !r)
                return r;
        }
        if (horizontal != 0)
            return owner_.notify("NotifyPointerAxisDiscrete",
                                 g_variant_new("(ui)", 1u, horizontal));
        return {};
    }

    // All symbols are checked against the layout before the first key goes out, so a character
    // without a key rejects the whole text instead of leaving half of it typed.
    util::Result<void> type_text(std::string_view text) override {
        auto syms = keysyms_of_text(text);
        if (!syms) return syms.error();
        if (auto r = typeable(*syms, text); !r) return r;
        for (std::uint32_t sym : *syms) {
            if (auto r = keysym(sym, true); !r) return r;
            if (auto r = keysym(sym, false); !r) return r;
        }
        return {};
    }

    util::Result<void> key_down(const SynthKey& key) override {
        auto sym = keysym_of(key);
        if (!sym) return util::Error("no key is named '" + key.name + "'");
        if (auto r = typeable({*sym}, key.name); !r) return r;
        if (auto r = keysym(*sym, true); !r) return r;
        // Noted only once the press has succeeded. Pressing the same key twice makes two entries,
        // and one key_up removes just one of them.
        held_.push_back(*sym);
        return {};
    }

    // Releasing a key that is not held succeeds and sends nothing. The entry is removed before the
    // release is sent, so the destructor does not try a failed release again.
    util::Result<void> key_up(const SynthKey& key) override {
        auto sym = keysym_of(key);
        if (!sym) return util::Error("no key is named '" + key.name + "'");
        auto it = std::find(held_.begin(), held_.end(), *sym);
        if (it == held_.end()) return {};
        held_.erase(it);
        return keysym(*sym, false);
    }

  private:
    // The desktop takes keysyms only of its own layout and drops the others without a word:
    // they are refused here instead.
    util::Result<void> typeable(const std::vector<std::uint32_t>& syms,
                                std::string_view what) const {
        std::lock_guard lock(owner_.mu_);
        // With the layout unknown nothing can be judged, so the symbols are let through.
        if (!owner_.layout_) return {};
        for (std::uint32_t sym : syms) {
            if (sym == XKB_KEY_Return || sym == XKB_KEY_Tab || owner_.layout_->types(sym)) continue;
            char name[64];
            xkb_keysym_get_name(sym, name, sizeof name);
            return util::Error("this desktop's keyboard layout has no key for '" +
                               std::string(name) + "' (in \"" + std::string(what) +
                               "\"), and its remote-desktop portal types only keys of the "
                               "layout");
        }
        return {};
    }

    // Reads devices_, so the caller must hold owner_.mu_. With devices_ at 1 only the keyboard was
    // granted: 1 & 2 is 0, and pointer actions are refused.
    util::Result<void> need(std::uint32_t device, const char* what) const {
        if ((owner_.devices_ & device) == 0)
            return util::Error(std::string("the user did not allow RUVO to use ") + what);
        return {};
    }

    // Permission is checked for each event, since a failed notify() may have ended the session and
    // cleared devices_ between two keys.
    util::Result<void> keysym(std::uint32_t sym, bool down) {
        {
            std::lock_guard lock(owner_.mu_);
            if (auto r = need(kKeyboard, "the keyboard"); !r) return r;
        }
        return owner_.notify("NotifyKeyboardKeysym",
                             g_variant_new("(iu)", static_cast<gint32>(sym), down ? 1u : 0u));
    }

    PortalInputSynth& owner_;
    std::vector<std::uint32_t> held_;
};

// token_ is built from options_ and not from the parameter, which has been moved from by then;
// this needs options_ to be declared before token_.
PortalInputSynth::PortalInputSynth(PortalInputOptions options)
    : options_(std::move(options)), token_(options_.token_file) {}

PortalInputSynth::~PortalInputSynth() {
    std::lock_guard lock(mu_);
    end_locked();
}

// Does not take mu_, so it need not wait while open() holds that lock through a consent dialog. A
// stored token counts as consent although the portal may still turn it down.
bool PortalInputSynth::consent_given() const {
    return in_session_.load() || token_.load().has_value();
}

// Needs mu_ held. An empty session_ is how ensure_locked and notify recognise that no session is
// live, and in_session_ mirrors this for consent_given. The layout and the last pointer position
// are kept for the next session.
void PortalInputSynth::end_locked() {
    frames_.reset();
    if (bus_ != nullptr && !session_.empty()) bus_->close_session(session_);
    session_.clear();
    in_session_ = false;
    devices_ = 0;
    has_stream_ = false;
}

// Needs mu_ held and keeps it through every wait, the consent dialog included. The portal expects
// this order: create the session, select devices, select a screen, start. A refused screen, an
// unreadable stream, an unknown layout or an unsaved token is only logged; failures of the other
// requests return an error.
util::Result<void> PortalInputSynth::start_locked(const std::optional<std::string>& restore) {
    auto version = bus_->version(kRemoteDesktop);
    if (!version)
        return util::Error("no remote-desktop portal answers on this desktop", version.error());
    if (!layout_) {
        auto layout = SeatKeymap::of_desktop();
        if (layout)
            layout_ = std::move(*layout);
        else
            util::log_info(kTarget, "the desktop's keyboard layout is unknown",
                           {{"error", layout.error().message}});
    }

    // session_token names the session, while `token` names a single request and is renewed for
    // each one, because request() derives the path it listens on from it.
    const std::string session_token = PortalBus::new_token();
    std::string token = PortalBus::new_token();
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&b, "{sv}", "session_handle_token",
                          g_variant_new_string(session_token.c_str()));
    // g_variant_new consumes the builder, which is why b is initialised again before each further
    // use.
    auto created = bus_->request(kRemoteDesktop, "CreateSession", g_variant_new("(a{sv})", &b),
                                 token, kQuickAnswer);
    if (!created) return util::Error("the remote-desktop portal failed", created.error());
    const std::string session = created->text("session_handle");
    if (created->code != 0 || session.empty())
        return util::Error("the remote-desktop portal would not open a session");
    bool keep = false;
    // Closes the new session on every return before `keep` is set. It is declared after the two
    // variables it refers to, so it is destroyed while they still exist.
    struct Closer {
        PortalBus& bus;
        const std::string& session;
        bool& keep;
        ~Closer() {
            if (!keep) bus.close_session(session);
        }
    } closer{*bus_, session, keep};

    token = PortalBus::new_token();
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&b, "{sv}", "types", g_variant_new_uint32(kKeyboard | kPointer));
    // Persistence needs version 2 of the interface; below that `restore` goes unused.
    if (*version >= 2) {
        g_variant_builder_add(&b, "{sv}", "persist_mode",
                              g_variant_new_uint32(kPersistUntilRevoked));
        if (restore)
            g_variant_builder_add(&b, "{sv}", "restore_token",
                                  g_variant_new_string(restore->c_str()));
    }
    auto devices =
        bus_->request(kRemoteDesktop, "SelectDevices",
                      g_variant_new("(oa{sv})", session.c_str(), &b), token, kQuickAnswer);
    if (!devices) return util::Error("the remote-desktop portal failed", devices.error());
    if (devices->code != 0)
        return util::Error("the remote-desktop portal would not offer pointer and keyboard");

    // A screen of the session, for absolute pointer motion in the picture's coordinates.
    token = PortalBus::new_token();
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&b, "{sv}", "types", g_variant_new_uint32(kMonitorSource));
    g_variant_builder_add(&b, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    auto sources =
        bus_->request(kScreenCast, "SelectSources", g_variant_new("(oa{sv})", session.c_str(), &b),
                      token, kQuickAnswer);
    const bool with_screen = sources && sources->code == 0;
    if (!with_screen)
        util::log_info(kTarget, "remote desktop without a screen: no absolute pointer motion",
                       {{"error", sources ? "refused" : sources.error().full()}});

    token = PortalBus::new_token();
    // This request may put up a dialog, so it waits for options_.consent_wait instead of the 30
    // seconds given to the others.
    auto started =
        bus_->request(kRemoteDesktop, "Start",
                      g_variant_new("(os@a{sv})", session.c_str(), "", options_with(token)), token,
                      options_.consent_wait);
    if (!started) return util::Error("remote control was not granted", started.error());
    // ensure_locked looks for the word "declined" in this message so as not to ask again after a
    // No; a changed wording must keep it.
    if (started->code == 1)
        return util::Error(
            "the desktop declined to let RUVO use the pointer and keyboard (its dialog was "
            "answered No, or it could not show one); ask the user to allow it and try again");
    // ensure_locked compares the whole message with kNotStarted before it tries once more, so
    // nothing may be added to it.
    if (started->code != 0) return util::Error(kNotStarted);

    devices_ = 0;
    if (GVariant* v = started->value("devices")) {
        if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) devices_ = g_variant_get_uint32(v);
        g_variant_unref(v);
    }
    has_stream_ = false;
    if (GVariant* streams = started->value("streams")) {
        // A single source was asked for, so only the first stream is read. Position and size may
        // be absent; resetting the fields first keeps an earlier session's geometry out.
        if (g_variant_n_children(streams) > 0) {
            guint32 node = 0;
            GVariant* props = nullptr;
            g_variant_get_child(streams, 0, "(u@a{sv})", &node, &props);
            gint32 x = 0, y = 0, w = 0, h = 0;
            stream_position_ = {};
            stream_logical_ = {};
            stream_pixels_ = {};
            if (g_variant_lookup(props, "position", "(ii)", &x, &y)) stream_position_ = {x, y};
            if (g_variant_lookup(props, "size", "(ii)", &w, &h)) stream_logical_ = {w, h};
            g_variant_unref(props);
            stream_ = node;
            has_stream_ = true;
        }
        g_variant_unref(streams);
    }
    // A restore token works only once, so the new one has to replace it for the next start. If
    // saving fails, the present session goes on.
    if (const std::string next = started->text("restore_token"); !next.empty()) {
        if (auto saved = token_.save(next); !saved)
            util::log_warn(kTarget, "input consent not kept", {{"error", saved.error().message}});
    }
    // The desktop places absolute motion on the stream only once someone reads the stream
    // (mutter drops it before): the stream is read, and its first picture awaited.
    if (has_stream_) {
        auto fd = bus_->call_for_fd(kScreenCast, "OpenPipeWireRemote",
                                    g_variant_new("(o@a{sv})", session.c_str(), options_with("")));
        auto frames = fd ? PipeWireFrames::open(*fd, stream_)
                         : util::Result<std::unique_ptr<PipeWireFrames>>(fd.error());
        if (frames) {
            // No picture has come yet, so the zero `fresh` has no effect and the wait lasts up to
            // 5 seconds. Without a picture the reader is still kept, but the pixel size stays
            // unknown and move_to works with scale 1.
            if (auto first =
                    (*frames)->frame(std::chrono::milliseconds(0), std::chrono::seconds(5));
                !first)
                util::log_info(kTarget, "the remote desktop's screen sent no picture",
                               {{"error", first.error().message}});
            else
                stream_pixels_ = {first->width, first->height};
            frames_ = std::move(*frames);
        } else {
            util::log_info(kTarget, "the remote desktop's screen cannot be read",
                           {{"error", frames.error().full()}});
        }
    }
    // Set before the warm-up events, which name session_. Those use bus_->call directly because
    // notify() would lock mu_ a second time and end the session on a failure, whereas here
    // failures are ignored.
    session_ = session;
    in_session_ = true;
    keep = true;

    // The desktop makes its virtual devices on their first event and loses the events that
    // come while it does (mutter): a lone Shift and a pointer nudge there and back, given
    // time, make them before any real input.
    if ((devices_ & kKeyboard) != 0) {
        for (guint32 state : {1u, 0u}) {
            auto reply = bus_->call(kRemoteDesktop, "NotifyKeyboardKeysym",
                                    g_variant_new("(o@a{sv}iu)", session_.c_str(), options_with(""),
                                                  XKB_KEY_Shift_L, state));
            if (reply) g_variant_unref(*reply);
        }
    }
    if ((devices_ & kPointer) != 0) {
        for (double dx : {1.0, -1.0}) {
            auto reply = bus_->call(
                kRemoteDesktop, "NotifyPointerMotion",
                g_variant_new("(o@a{sv}dd)", session_.c_str(), options_with(""), dx, 0.0));
            if (reply) g_variant_unref(*reply);
        }
    }
    // Once per session; a busy desktop took more than half a second here.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return {};
}

// Needs mu_ held. A failed start with a saved token drops the token and asks again without it,
// except after a timeout or a declined dialog. If the last error is kNotStarted, one more start
// follows after a second. A desktop that keeps answering so is therefore asked three times with a
// token and twice without.
util::Result<void> PortalInputSynth::ensure_locked() {
    if (!session_.empty()) return {};
    if (bus_ == nullptr) {
        auto bus = PortalBus::connect();
        if (!bus) return bus.error();
        bus_ = *bus;
    }
    const auto restore = token_.load();
    auto started = start_locked(restore);
    if (!started && restore && started.error().kind != util::ErrorKind::TimedOut &&
        started.error().message.find("declined") == std::string::npos) {
        util::log_info(kTarget, "input consent refused by the portal; asking again",
                       {{"error", started.error().full()}});
        token_.drop();
        started = start_locked(std::nullopt);
    }
    if (!started && started.error().message == kNotStarted) {
        // A portal started by this very request may not have met the desktop's screens yet
        // and ends the session at once (KDE's: "no screen to select"); it is asked once more.
        util::log_info(kTarget, "the portal ended remote control at once; asking again");
        std::this_thread::sleep_for(kNotStartedPause);
        started = start_locked(token_.load());
    }
    return started;
}

// Takes over `args` and puts the session and options in front: (udd) for a motion becomes
// (oa{sv}udd). mu_ stays locked during the call, so events from several threads go out one at a
// time. After a failure, later events are refused until open() has started a new session.
util::Result<void> PortalInputSynth::notify(const char* method, GVariant* args) {
    std::lock_guard lock(mu_);
    if (session_.empty()) {
        // `args` is still floating and no call will take it over, so it is sunk and released here.
        g_variant_ref_sink(args);
        g_variant_unref(args);
        return util::Error("remote control of the desktop has ended");
    }
    // (o a{sv} ...): the session and empty options in front of the method's own arguments.
    std::vector<GVariant*> items{g_variant_new_object_path(session_.c_str()), options_with("")};
    g_variant_ref_sink(args);
    for (gsize i = 0; i < g_variant_n_children(args); ++i)
        items.push_back(g_variant_get_child_value(args, i));
    g_variant_unref(args);
    auto reply =
        bus_->call(kRemoteDesktop, method, g_variant_new_tuple(items.data(), items.size()));
    if (!reply) {
        end_locked();
        return util::Error("the desktop ended remote control", reply.error());
    }
    g_variant_unref(*reply);
    return {};
}

// May block for the whole consent dialog with mu_ held. The returned session refers to this object
// without keeping it alive, so it must be destroyed first; destroying it leaves the portal session
// open.
util::Result<std::unique_ptr<InputSession>> PortalInputSynth::open() {
    std::lock_guard lock(mu_);
    if (auto r = ensure_locked(); !r) return r.error();
    return std::unique_ptr<InputSession>(std::make_unique<PortalInputSession>(*this));
}

}  // namespace ruvo::platform
