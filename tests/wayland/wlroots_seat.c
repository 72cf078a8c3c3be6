// Gives a headless wlroots compositor's seat a keyboard for as long as it runs: without one,
// no window gets the keyboard focus (nor the state that marks it active). Prints "ready"
// once the compositor has the keyboard; ends when its standard input closes.
#define _GNU_SOURCE
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-v1-client.h"

// Both stay NULL until the registry callback binds them during the first round trip in main, which
// checks them before use.
static struct wl_seat* seat;
static struct zwp_virtual_keyboard_manager_v1* manager;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
    (void)data;
    (void)version;
    // The first seat wins: a second one fails this test, matches no other branch and is ignored.
    if (strcmp(interface, wl_seat_interface.name) == 0 && seat == NULL)
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener listener = {global, global_remove};

int main(void) {
    struct wl_display* display = wl_display_connect(NULL);
    if (display == NULL) {
        fprintf(stderr, "wlroots_seat: no Wayland display\n");
        return 1;
    }
    wl_registry_add_listener(wl_display_get_registry(display), &listener, NULL);
    // Blocks until the compositor has announced its globals, so a NULL after this means it was not
    // offered.
    wl_display_roundtrip(display);
    if (seat == NULL || manager == NULL) {
        fprintf(stderr, "wlroots_seat: the compositor offers no virtual keyboard\n");
        return 1;
    }
    struct xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    // All fields zero makes xkbcommon pick its default rules, model and layout.
    struct xkb_rule_names names = {0};
    struct xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, 0);
    if (keymap == NULL) {
        fprintf(stderr, "wlroots_seat: no keymap\n");
        return 1;
    }
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    // The terminating NUL counts as part of the keymap, so a 10-character text gives size 11.
    const size_t size = strlen(text) + 1;
    int fd = memfd_create("keymap", MFD_CLOEXEC);
    // A short write counts as failure too, since the compositor would read a cut-off keymap.
    if (fd < 0 || write(fd, text, size) != (ssize_t)size) {
        fprintf(stderr, "wlroots_seat: the keymap could not be written\n");
        return 1;
    }
    struct zwp_virtual_keyboard_v1* keyboard =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
    // Requests are only queued until now; this sends them and returns -1 if the connection failed,
    // for example on a protocol error.
    if (wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "wlroots_seat: the compositor refused the keyboard\n");
        return 1;
    }
    printf("ready\n");
    // Piped stdout is block buffered, so without the flush a waiting reader would not see the
    // line.
    fflush(stdout);
    char buf[64];
    // Input is discarded; the loop only holds the connection, and with it the keyboard, open until
    // end of file or a read error.
    while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    zwp_virtual_keyboard_v1_destroy(keyboard);
    // Delivers the queued destroy request before the connection closes.
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
