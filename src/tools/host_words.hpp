#pragma once
// Every model-facing text that names the operating system, its folders or its shell, in its
// variants for each platform and shell, kept together in one table. A model told the truth
// about the machine writes paths and commands that work on it.

#include <string>
#include <string_view>

#include "platform/host.hpp"

namespace ruvo::tools {

enum class HostText {
    Computer,           // "living on the user's …"
    OwnComputer,        // "You run locally on the user's OWN …"
    ShellAbility,       // "You CAN launch apps, …, and read/write files."
    MachineFacts,       // a prompt line of its own; empty where the platform needs none
    ShellToolHint,      // "Prefer the most direct tool. … use it thoughtfully."
    ShellCommands,      // "Do NOT write … in your reply"
    ZipWarning,         // "To make a .zip, use the `zip_path` tool (…)."
    ZipByHand,          // zip_path: "— do NOT hand-write …"
    ShellDescription,   // run_powershell
    ShellTimedOut,      // the time limit's error
    ShellSpawnFailed,   // the shell could not be started
    ShellNoOutput,      // waiting for the shell failed
    LaunchDescription,  // launch
    ClipboardGetDescription,
    ClipboardSetDescription,
    NotifyDescription,
    AccessibilityTree,    // read_ui: "… from the <tree>."
    KeyExamples,          // press_keys
    DocumentPathExample,  // create_document: "an absolute `path` (e.g. …)"
    SearchRootExample,    // find_files: "root folder to search, e.g. …"
};

// The variant of `id` for `host`, with {os_name}, {home}, {desktop}, {documents} and
// {downloads} filled in (the folders as `~/…` when they lie in the home folder, except in
// examples that ask for an absolute path).
std::string host_text(HostText id, const platform::Host& host);

// What the desktop session lets the tools do, where it differs from a desktop on which every
// tool reaches every window; each text is empty where nothing needs saying (Windows, an X11
// desktop). Read from `Host::session`.
enum class SessionText {
    Facts,         // the prompt's sentence after THIS COMPUTER's: what works on this desktop
    PointerReach,  // after the pointer and keyboard tools' descriptions
    CaptureReach,  // after see_screen's and capture_screen's
};

std::string session_text(SessionText id, const platform::Host& host);

// `path` as the user would write it: `~/…` inside the home folder, else as it is.
std::string home_relative(const std::filesystem::path& path, const std::filesystem::path& home);

}  // namespace ruvo::tools
