/*
 * Renders a process list as an aligned plain-text table, optionally narrowed by name. All cells
 * are turned into text first, because the column widths depend on every row shown; the heading
 * rows are then put in front, the widths measured and the lines joined. Widths are counted in
 * characters, not bytes.
 */
#include "tools/system/process_table.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "util/text.hpp"

namespace ruvo::tools {
namespace {

constexpr std::size_t kTitleChars = 60;

// Text already at or over the width comes back unchanged, which also keeps the unsigned `width -
// n` from wrapping.
std::string pad_right(const std::string& text, std::size_t width) {
    const std::size_t n = util::char_count(text);
    return n >= width ? text : text + std::string(width - n, ' ');
}

std::string pad_left(const std::string& text, std::size_t width) {
    const std::size_t n = util::char_count(text);
    return n >= width ? text : std::string(width - n, ' ') + text;
}

// A megabyte here is 1024 * 1024 bytes, so 1572864 gives "1.5". Even the largest 64-bit count
// needs only 16 characters, well within the buffer.
std::string megabytes(std::uint64_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return buf;
}

std::string trim_end(std::string line) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

}  // namespace

std::string process_table(const std::vector<platform::ProcessEntry>& processes,
                          const std::optional<std::string>& filter) {
    // No filter and a filter made only of single quotes both end as an empty needle, which lets
    // every process through.
    std::string needle = filter.value_or("");
    std::erase(needle, '\'');
    needle = util::ascii_lower(needle);

    struct Row {
        std::string name, id, memory, title;
    };
    std::vector<Row> rows;
    bool any_title = false;
    for (const auto& p : processes) {
        if (rows.size() == kProcessRowsShown) break;
        if (!needle.empty() && util::ascii_lower(p.name).find(needle) == std::string::npos)
            continue;
        // The title is made valid UTF-8 before the cut, so the limit applies to the repaired text.
        std::string title = util::take_chars(util::to_valid_utf8(p.window_title), kTitleChars);
        any_title = any_title || !title.empty();
        rows.push_back({util::to_valid_utf8(p.name), std::to_string(p.pid),
                        megabytes(p.memory_bytes), std::move(title)});
    }
    if (rows.empty()) {
        if (needle.empty()) return "No processes are visible.";
        return "No running process has '" + needle + "' in its name.";
    }

    const Row head{"ProcessName", "Id", "Memory(MB)", "WindowTitle"};
    const Row rule{"-----------", "--", "----------", "-----------"};
    // The headings go in only after the empty check, which they would defeat, and before
    // measuring, so no column is narrower than its heading.
    rows.insert(rows.begin(), {head, rule});
    std::array<std::size_t, 3> width{};
    for (const Row& r : rows) {
        width[0] = std::max(width[0], util::char_count(r.name));
        width[1] = std::max(width[1], util::char_count(r.id));
        width[2] = std::max(width[2], util::char_count(r.memory));
    }
    auto line = [&](const Row& r) {
        std::string out = pad_right(r.name, width[0]) + ' ' + pad_left(r.id, width[1]) + ' ' +
                          pad_left(r.memory, width[2]);
        if (any_title) out += ' ' + r.title;
        // A row without a title in a table that has the title column would otherwise end in a
        // space.
        return trim_end(std::move(out)) + '\n';
    };
    std::string table;
    for (const Row& r : rows) table += line(r);
    // The heading rows are always present here, so there is a final newline to drop.
    table.pop_back();
    return table;
}

}  // namespace ruvo::tools
