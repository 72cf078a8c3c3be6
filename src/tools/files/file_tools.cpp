#include "tools/files/file_tools.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/os/file.hpp"
#include "tools/args.hpp"
#include "tools/files/undo_store.hpp"
#include "tools/files/zip_tool.hpp"
#include "tools/host_words.hpp"
#include "tools/phrasing.hpp"
#include "tools/schema.hpp"
#include "tools/taint.hpp"
#include "util/path_text.hpp"
#include "util/text.hpp"

namespace ruvo::tools {

namespace fs = std::filesystem;
using util::Error;

// Matched by write_file against the end of the lower-cased path, so entries are in lower case and
// include the dot: "REPORT.XLSX" is refused, "notes.xlsx.txt" is not. The advice finishes the
// sentence "Instead ..." in the error and so has neither a capital nor a full stop.
const std::array<BinaryEnding, 20> BINARY_EXTENSIONS = {{
    {".xlsx", "use `create_document` (it makes valid Office/PDF files)"},
    {".xls", "use `create_document` (it makes valid Office/PDF files)"},
    {".docx", "use `create_document` (it makes valid Office/PDF files)"},
    {".doc", "use `create_document` (it makes valid Office/PDF files)"},
    {".pptx", "use `create_document` (it makes valid Office/PDF files)"},
    {".ppt", "use `create_document` (it makes valid Office/PDF files)"},
    {".pdf", "use `create_document` (it makes valid Office/PDF files)"},
    {".zip", "use `zip_path` (it makes real .zip archives)"},
    {".rar", "use `zip_path` to make a .zip"},
    {".7z", "use `zip_path` to make a .zip"},
    {".png", "use the appropriate tool, not write_file"},
    {".jpg", "use the appropriate tool, not write_file"},
    {".jpeg", "use the appropriate tool, not write_file"},
    {".gif", "use the appropriate tool, not write_file"},
    {".webp", "use the appropriate tool, not write_file"},
    {".mp3", "use the appropriate tool, not write_file"},
    {".mp4", "use the appropriate tool, not write_file"},
    {".wav", "use the appropriate tool, not write_file"},
    {".sqlite", "use the appropriate tool, not write_file"},
    {".db", "use the appropriate tool, not write_file"},
}};

// Compared with the lower-cased last name of a folder, so an entry with a capital letter would
// never match. The parent does not matter: /home/me/project/target is skipped too.
const std::array<std::string_view, 7> SKIP_DIRS = {
    ".git", "target", "windows", "appdata", "node_modules", "$recycle.bin", ".cache"};

namespace {

// Folders skipped by where they are rather than by name alone: the desktop trash under any
// home (lower-cased, matched at the end of the path), and the kernel's and the devices' trees,
// which hold no user files and would spend the entry budget of a search from the root.
constexpr std::array<std::string_view, 1> SKIP_PATH_ENDINGS = {".local/share/trash"};
// Compared with the whole normalised path, case included. A search that begins above these folders
// never gets to what lies below them.
constexpr std::array<std::string_view, 3> SKIP_ROOTS = {"/proc", "/sys", "/dev"};

}  // namespace

namespace {

Error os_error(const std::error_code& ec) {
    return Error(ec.message());
}

// The text read_file returns: the first `keep` bytes of a regular file, while the rest is only
// checked for valid UTF-8 as it streams past. Devices, pipes and sockets are refused before a
// byte is read.
struct FilePrefix {
    // Cut by bytes, so it may end in the middle of a character.
    std::string head;
    bool valid_utf8 = true;
};

util::Result<FilePrefix> read_prefix(const std::string& path, std::size_t keep) {
    std::error_code ec;
    os::InFile in = os::InFile::open(util::path_from_utf8(path), ec);
    if (ec == os::FileError::not_regular)
        return Error("not a regular file (a device, pipe or socket cannot be read as text)");
    if (ec) return os_error(ec);

    FilePrefix out;
    std::string data;  // a sequence cut by the previous read, then this read's bytes
    char buf[64 * 1024];
    for (;;) {
        const std::ptrdiff_t n = in.read(buf, sizeof buf, ec);
        if (n < 0) return os_error(ec);
        const bool eof = n == 0;
        std::string_view chunk(buf, static_cast<std::size_t>(n));
        if (out.head.size() < keep) out.head.append(chunk.substr(0, keep - out.head.size()));
        data.append(chunk);
        std::size_t i = 0;
        while (i < data.size()) {
            if (!eof && data.size() - i < 4) break;  // may be a sequence cut by the read
            int len = util::utf8_sequence_at(data, i);
            if (len < 0) {
                out.valid_utf8 = false;
                break;
            }
            i += static_cast<std::size_t>(len);
        }
        if (!out.valid_utf8 || eof) break;
        data.erase(0, i);
    }
    return out;
}
}  // namespace

// Decides from the text of the path alone and never touches the disk, so a link is judged by its
// own name and place, not by its target.
bool is_skipped_folder(const fs::path& folder) {
    const fs::path normal = folder.lexically_normal();
    fs::path last = normal.filename();
    if (last.empty()) last = normal.parent_path().filename();  // "a/b/" names b
    const std::string name = unicode_lower(lossy_path_text(last));
    if (std::find(SKIP_DIRS.begin(), SKIP_DIRS.end(), name) != SKIP_DIRS.end()) return true;

    std::string text = normal.generic_string();
    // "/proc/" has to equal "/proc" in the table, while "/" itself must keep its only character.
    if (text.size() > 1 && text.ends_with('/')) text.pop_back();
    if (std::find(SKIP_ROOTS.begin(), SKIP_ROOTS.end(), text) != SKIP_ROOTS.end()) return true;
    const std::string lower = util::ascii_lower(text);
    for (std::string_view ending : SKIP_PATH_ENDINGS) {
        if (lower == ending) return true;
        // The equality test above has returned already, so lower is longer than the ending here
        // and the index cannot wrap. The slash makes sure a whole folder name matches:
        // "/home/me/x.local/share/trash" does not count.
        if (lower.ends_with(ending) && lower[lower.size() - ending.size() - 1] == '/') return true;
    }
    return false;
}

std::string lossy_path_text(const fs::path& p) {
    return util::utf8_of(p);
}

// Pure ASCII takes the short way; anything else goes through ICU, so that "ÉTÉ" becomes "été". The
// root locale keeps the result independent of the user's language settings.
std::string unicode_lower(std::string_view text) {
    bool ascii = std::all_of(text.begin(), text.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return util::ascii_lower(text);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

ToolResult read_file(const std::string& path) {
    // Four bytes per character at most: the head always holds the characters returned.
    auto file = read_prefix(path, READ_FILE_MAX_CHARS * 4);
    // The path is put in front here, since read_prefix reports only the bare reason.
    if (!file.ok()) return Error("reading " + path, file.error());
    if (!file->valid_utf8) {
        return Error("reading " + path, Error("stream did not contain valid UTF-8"));
    }
    // A character cut at the end of the head does no harm: at least 4N-3 bytes of whole characters
    // come before it, which is N characters or more, and only N are taken.
    return util::take_chars(file->head, READ_FILE_MAX_CHARS);
}

ToolResult write_file(const std::string& path, const std::string& content, bool append,
                      const CallEnv& env) {
    const std::string lower = util::ascii_lower(path);
    for (const auto& [ending, advice] : BINARY_EXTENSIONS) {
        if (lower.ends_with(ending)) {
            return Error("Refusing to write a binary file (" + std::string(ending) +
                         ") via write_file — it would be corrupt. Instead " + std::string(advice) +
                         ".");
        }
    }
    if (auto kept = keep_for_undo(env, "write_file", path); !kept) return kept.error();
    // However the write ends, the run's undo learns how the file was left.
    const WrittenNote noted{env, path};

    // Missing parent folders are created; a failure here shows up in the write below.
    std::error_code ec;
    fs::path parent = util::path_from_utf8(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);

    const os::OutMode mode = append ? os::OutMode::Append : os::OutMode::Truncate;
    std::error_code ec_open;
    os::OutFile out =
        os::OutFile::open(util::path_from_utf8(path), mode, os::Access::Shared, true, ec_open);
    if (ec_open) return Error((append ? "opening " : "writing ") + path, os_error(ec_open));
    std::error_code ec_write;
    bool ok = out.write_all(content, ec_write);
    std::error_code ec_close;
    out.close(ec_close);
    if (ok && ec_close) {
        ok = false;
        ec_write = ec_close;
    }
    if (!ok) {
        if (append) return os_error(ec_write);
        return Error("writing " + path, os_error(ec_write));
    }
    return "Wrote " + std::to_string(content.size()) + " bytes to " + path + ".";
}

ToolResult list_dir(const std::string& path) {
    std::error_code ec;
    fs::directory_iterator it(util::path_from_utf8(path), ec);
    if (ec) return Error("reading dir " + path, Error(ec.message()));

    std::string out;
    std::size_t count = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return Error(ec.message());
        ++count;
        // Links (to folders too) are listed as files: only a real folder is a DIR.
        fs::file_status st = it->symlink_status(ec);
        if (ec) return Error(ec.message());
        out += st.type() == fs::file_type::directory ? "DIR " : "FILE";
        out += "  ";
        out += lossy_path_text(it->path().filename());
        out += '\n';
    }
    if (ec) return Error(ec.message());
    if (out.empty()) return ToolOutput("(empty)", 0);
    return ToolOutput(std::move(out), count);
}

ToolResult find_files(const std::string& dir, const std::string& name_contains) {
    std::error_code ec;
    const fs::path root = util::path_from_utf8(dir);
    if (!fs::is_directory(root, ec)) return Error("not a directory: " + dir);

    const std::string needle = unicode_lower(name_contains);
    std::vector<std::string> results;
    std::size_t counter = 0;
    std::vector<fs::path> stack{root};
    bool stopped = false;

    while (!stack.empty() && !stopped) {
        fs::path current = std::move(stack.back());
        stack.pop_back();
        fs::directory_iterator it(current, ec);
        if (ec) continue;  // unreadable folders are passed over
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            ++counter;
            if (counter > FIND_FILES_MAX_ENTRIES || results.size() >= FIND_FILES_MAX_RESULTS) {
                stopped = true;
                break;
            }
            const fs::path& entry = it->path();
            const std::string name = unicode_lower(lossy_path_text(entry.filename()));
            std::error_code dir_ec;
            // Symbolic links to folders are followed; the entry counter bounds any loop.
            if (it->is_directory(dir_ec) && !is_skipped_folder(entry)) stack.push_back(entry);
            if (name.find(needle) != std::string::npos) results.push_back(lossy_path_text(entry));
        }
        ec.clear();
    }

    if (results.empty()) {
        return ToolOutput("No files matching '" + name_contains + "' under " + dir + " (searched " +
                              std::to_string(counter) + " entries).",
                          0);
    }
    std::string out;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i > 0) out += '\n';
        out += results[i];
    }
    return ToolOutput(std::move(out), results.size());
}

void register_file_tools(ToolRegistry& registry, const platform::Host& host) {
    registry.add({
        .name = "read_file",
        .position = 210,
        .description = "Read a UTF-8 text file from disk. Truncated to 20k chars.",
        .parameters = schema::object({{"path", schema::of("string")}}, {"path"}),
        .handler = [home = host.home](const Json& args, const CallEnv&) -> ToolResult {
            auto path = arg_path(args, "path", home);
            if (!path.ok()) return path.error();
            return read_file(*path);
        },
        .status = says("reading a file..."),
        .describe = says_path("Reading the file ", "path"),
        .summarize =
            [](const ToolOutput& out) {
                return "Read it (" + std::to_string(util::char_count(out.text)) + " chars)";
            },
        // A download, or a file written after outside content came in, is outside content.
        .outside_source = [home = host.home](const Json& args,
                                             const CallEnv& env) -> std::optional<std::string> {
            auto path = arg_path(args, "path", home);
            if (!path.ok() || env.taint == nullptr || !env.taint->outside_file(*path))
                return std::nullopt;
            return *path;
        },
        .reads_local = true,
    });
    registry.add({
        .name = "write_file",
        .position = 300,
        .description =
            "Write (or append) UTF-8 text to a file, creating parent directories as needed.",
        .parameters = schema::object({{"path", schema::of("string")},
                                      {"content", schema::of("string")},
                                      {"append", schema::of("boolean")}},
                                     {"path", "content"}),
        .needs_shell = true,
        .handler = [home = host.home](const Json& args, const CallEnv& env) -> ToolResult {
            auto path = arg_path(args, "path", home);
            if (!path.ok()) return path.error();
            auto content = arg_str(args, "content");
            if (!content.ok()) return content.error();
            return write_file(*path, *content, opt_bool(args, "append"), env);
        },
        .status = says("writing a file..."),
        .describe = says_path("Writing the file ", "path"),
        .effect = writes_path_arg("path", host.home),
    });
    registry.add({
        .name = "list_dir",
        .position = 220,
        .description = "List the entries of a directory.",
        .parameters = schema::object({{"path", schema::of("string")}}, {"path"}),
        .handler = [home = host.home](const Json& args, const CallEnv&) -> ToolResult {
            auto path = arg_path(args, "path", home);
            if (!path.ok()) return path.error();
            return list_dir(*path);
        },
        .status = says("browsing a folder..."),
        .describe = says_path("Opening the folder ", "path"),
        .summarize =
            [](const ToolOutput& out) {
                return "The folder has " + std::to_string(out.count.value_or(0)) + " item(s)";
            },
    });
    registry.add({
        .name = "find_files",
        .position = 230,
        .description = "Search a folder RECURSIVELY for files whose NAME contains a substring "
                       "(case-insensitive). "
                       "Returns matching full paths (max 50). Use this to locate a file when you "
                       "don't know its exact "
                       "location.",
        .parameters = schema::object(
            {{"dir", schema::described("string", "root folder to search, e.g. " +
                                                     host_text(HostText::SearchRootExample, host))},
             {"name_contains", schema::of("string")}},
            {"dir", "name_contains"}),
        .handler = [home = host.home](const Json& args, const CallEnv&) -> ToolResult {
            auto dir = arg_path(args, "dir", home);
            if (!dir.ok()) return dir.error();
            auto needle = arg_str(args, "name_contains");
            if (!needle.ok()) return needle.error();
            return find_files(*dir, *needle);
        },
        .status = says("searching for files..."),
        .describe =
            [](const Json& a) {
                return "Searching for files named " + in_quotes(phrase_str(a, "name_contains")) +
                       " in " + short_path(phrase_str(a, "dir"));
            },
        .summarize =
            [](const ToolOutput& out) {
                if (out.count.value_or(0) == 0) return util::truncate_text(out.text, 160);
                return "Found " + std::to_string(*out.count) + " file(s)";
            },
    });
    registry.add({
        .name = "zip_path",
        .position = 330,
        .description = "Create a .zip archive from a folder (recursively) or a single file. ALWAYS "
                       "use this to make a zip "
                       "— do NOT hand-write " +
                       host_text(HostText::ZipByHand, host) +
                       ". Provide the source folder/file and the destination .zip path.",
        .parameters = schema::object(
            {{"source", schema::of("string")}, {"dest", schema::of("string")}}, {"source", "dest"}),
        .needs_shell = true,
        .handler = [home = host.home](const Json& args, const CallEnv& env) -> ToolResult {
            auto source = arg_path(args, "source", home);
            if (!source.ok()) return source.error();
            auto dest = arg_path(args, "dest", home);
            if (!dest.ok()) return dest.error();
            return zip_path(*source, *dest, env);
        },
        .describe =
            [](const Json& a) {
                return "Zipping " + short_path(phrase_str(a, "source")) + " into " +
                       short_path(phrase_str(a, "dest"));
            },
        .effect = writes_path_arg("dest", host.home),
    });
}

}  // namespace ruvo::tools
