/*
 * Builds the set of keysyms a keyboard layout can produce, so that a lookup in it answers whether
 * a character can be typed. of_desktop turns GNOME's first input source into a layout and variant
 * name and hands them to of_layout, which compiles that keymap with libxkbcommon and collects its
 * symbols. The compiled keymap is released before returning, so the result is a snapshot that
 * later layout changes do not reach.
 */
#include "platform/wayland/seat_keymap.hpp"

#include <gio/gio.h>
#include <xkbcommon/xkbcommon.h>

namespace ruvo::platform {

util::Result<SeatKeymap> SeatKeymap::of_layout(const std::string& layout,
                                               const std::string& variant) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context == nullptr) return util::Error("cannot read keyboard layouts");
    xkb_rule_names names{};
    // A null field makes libxkbcommon fall back to its default for it, which is how the empty
    // names from of_desktop select the system's layout.
    names.layout = layout.empty() ? nullptr : layout.c_str();
    names.variant = variant.empty() ? nullptr : variant.c_str();
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    // The keymap holds its own reference to the context, so ours can go here, before the failure
    // check.
    xkb_context_unref(context);
    if (keymap == nullptr) return util::Error("no keyboard layout '" + layout + "'");
    SeatKeymap out;
    // "fr" with "oss" is named "fr+oss", "us" alone stays "us", and an empty layout is "default".
    out.name_ = layout.empty() ? "default" : variant.empty() ? layout : layout + "+" + variant;
    for (xkb_keycode_t k = xkb_keymap_min_keycode(keymap); k <= xkb_keymap_max_keycode(keymap);
         ++k) {
        // Only the first layout group is read. A keycode without a key has no levels and adds
        // nothing.
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, k, 0);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int n = xkb_keymap_key_get_syms_by_level(keymap, k, 0, level, &syms);
            for (int i = 0; i < n; ++i) out.keysyms_.insert(syms[i]);
        }
    }
    xkb_keymap_unref(keymap);
    return out;
}

util::Result<SeatKeymap> SeatKeymap::of_desktop() {
    std::string layout, variant;
    // GNOME keeps its layouts as [('xkb', 'fr+oss'), ...]; the first is the one in use at
    // start. A missing schema would abort GSettings, so it is looked up first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source != nullptr
            ? g_settings_schema_source_lookup(source, "org.gnome.desktop.input-sources", TRUE)
            : nullptr;
    if (schema != nullptr) {
        GSettings* settings = g_settings_new("org.gnome.desktop.input-sources");
        GVariant* sources = g_settings_get_value(settings, "sources");
        if (g_variant_n_children(sources) > 0) {
            const gchar* type = nullptr;
            const gchar* id = nullptr;
            g_variant_get_child(sources, 0, "(&s&s)", &type, &id);
            if (type != nullptr && id != nullptr && g_strcmp0(type, "xkb") == 0) {
                const std::string both = id;
                // "fr+oss" splits into layout "fr" and variant "oss"; "us" has no plus, so substr
                // takes it whole and the variant stays empty.
                const auto plus = both.find('+');
                layout = both.substr(0, plus);
                if (plus != std::string::npos) variant = both.substr(plus + 1);
            }
        }
        g_variant_unref(sources);
        g_object_unref(settings);
        g_settings_schema_unref(schema);
    }
    return of_layout(layout, variant);
}

}  // namespace ruvo::platform
