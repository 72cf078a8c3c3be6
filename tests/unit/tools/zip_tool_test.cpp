/*
 * Checks zip_path by building folders in a temporary directory, packing them and reading the
 * archive back with independent programs: unzip for integrity and Python's zipfile for names,
 * order, times, modes and contents. Successful runs are also compared with the returned message,
 * which counts files but not folders. The other tests cover links, pipes, an archive inside its
 * own source, and failures that must leave existing files untouched. The registered tool is then
 * called with missing arguments.
 */
#include "tools/files/zip_tool.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "tool_call.hpp"
#include "tools/files/file_tools.hpp"
#include "util/json_io.hpp"

namespace ruvo::tools {
namespace {

namespace fs = std::filesystem;
using ruvo::testing::read_text;
using ruvo::testing::seeded_bytes;
using ruvo::testing::TempDir;
using ruvo::testing::text_of;
using ruvo::testing::write_text;

// Python's zipfile reads the archive back: names (in archive order), timestamps, methods,
// Unix modes, contents (as text when small, always as SHA-256), CRC check.
constexpr const char* kInspect = R"PY(
import hashlib, json, sys, zipfile
def entry(z, i):
    data = z.read(i)
    return {"date": list(i.date_time), "method": i.compress_type, "dir": i.is_dir(),
            "mode": i.external_attr >> 16, "sha256": hashlib.sha256(data).hexdigest(),
            "data": data.decode("utf-8", "replace") if len(data) < 65536 else None}
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps({
        "bad": z.testzip(),
        "order": [i.filename for i in z.infolist()],
        "entries": {i.filename: entry(z, i) for i in z.infolist()},
    }))
)PY";

// What the Python script reported about an archive. The map sorts entries by name, so only the
// order list keeps their sequence. A name stored twice would appear twice in the list but once in
// the map.
struct Archive {
    std::string bad;  // first entry failing its CRC check, if any
    std::vector<std::string> order;
    std::map<std::string, util::Json> entries;
};

// The script and its output are written directly into tmp and overwritten on each call. The source
// folder must therefore be a subfolder of tmp, or these files could end up in a later archive.
Archive inspect(const TempDir& tmp, const fs::path& zip) {
    write_text(tmp / "inspect.py", kInspect);
    const fs::path out = tmp / "inspect.json";
    // The system interpreter starts faster than a user-level shim.
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // Single quotes keep paths with blanks in one piece for the shell; the paths themselves must
    // not contain a single quote.
    const std::string cmd = python + " '" + (tmp / "inspect.py").string() + "' '" + zip.string() +
                            "' > '" + out.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Archive a;
    auto j = util::Json::parse(read_text(out));
    // Python's testzip() gives None when all checksums match. That arrives as null and leaves the
    // field empty.
    if (!j["bad"].is_null()) a.bad = j["bad"].get<std::string>();
    a.order = j["order"].get<std::vector<std::string>>();
    for (auto& [k, v] : j["entries"].items()) a.entries[k] = v;
    return a;
}

// Returns the raw status of std::system: 0 means unzip ran and found the archive intact, and any
// other value is a failure, including unzip not being installed.
int unzip_test(const fs::path& zip) {
    const std::string cmd = "unzip -tq '" + zip.string() + "' > /dev/null 2>&1";
    return std::system(cmd.c_str());
}

// The earliest time a ZIP entry can hold, in the order of Python's date_time: year, month, day,
// hour, minute, second. Expecting it everywhere shows that the files' own times do not get into
// the archive.
const util::Json kZeroTime = {1980, 1, 1, 0, 0, 0};
constexpr int kDeflated = 8;

TEST(ZipPath, FolderContentsWithFolderEntriesAndFixedTimestamps) {
    TempDir tmp;
    const fs::path src = tmp / "proj";
    fs::create_directories(src / "sub/deeper");
    write_text(src / "a.txt", std::string(2000, 'a'));
    write_text(src / "sub/b.txt", "bee");
    const fs::path zip = tmp / "out/proj.zip";  // the parent folder is created

    auto r = text_of(zip_path(src.string(), zip.string()));
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(*r, "Created zip " + zip.string() + " with 2 file(s).");

    EXPECT_EQ(unzip_test(zip), 0);
    Archive a = inspect(tmp, zip);
    EXPECT_EQ(a.bad, "");
    // Two files and two folders. Names are relative to the source, so "proj" itself has no entry,
    // while "sub/deeper/" is listed although it is empty.
    ASSERT_EQ(a.entries.size(), 4u);
    for (const char* name : {"a.txt", "sub/", "sub/b.txt", "sub/deeper/"}) {
        ASSERT_TRUE(a.entries.count(name)) << name;
        EXPECT_EQ(a.entries[name]["date"], kZeroTime) << name;
    }
    EXPECT_TRUE(a.entries["sub/"]["dir"].get<bool>());
    EXPECT_EQ(a.entries["a.txt"]["data"], std::string(2000, 'a'));
    EXPECT_EQ(a.entries["sub/b.txt"]["data"], "bee");
    EXPECT_EQ(a.entries["a.txt"]["method"], kDeflated);
    // Three bytes gain nothing from compression, yet the entry still uses the deflate method.
    EXPECT_EQ(a.entries["sub/b.txt"]["method"], kDeflated);
}

// Gives the checksum as bare hex digits, comparable with Python's hexdigest(). sha256sum prints
// the file name after the sum, so cut keeps the first field, and the trailing newline is removed
// here.
std::string sha256_of(const TempDir& tmp, const fs::path& file) {
    const fs::path out = tmp / "sha.txt";
    const std::string cmd =
        "sha256sum '" + file.string() + "' | cut -d' ' -f1 > '" + out.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::string sum = read_text(out);
    while (!sum.empty() && sum.back() == '\n') sum.pop_back();
    return sum;
}

// Small files are deflated ahead on worker threads, large ones by libzip as it writes: both
// kinds, incompressible and empty files, and enough small ones to fill the workers' bound,
// all come back whole, deflated, in walk order, with their modes.
TEST(ZipPath, LargeIncompressibleEmptyAndManyFilesRoundTrip) {
    TempDir tmp;
    const fs::path src = tmp / "src";
    write_text(src / "big.bin", seeded_bytes(9 << 20, 1));  // over the deflate-ahead limit
    // Random bytes under an image name: neither the extension nor the lack of any gain may switch
    // the entry to stored.
    write_text(src / "random.jpg", seeded_bytes(3 << 20, 2));
    std::string text;
    for (int i = 0; text.size() < (5 << 20); ++i) text += "row " + std::to_string(i) + ",value\n";
    write_text(src / "table.csv", text);
    write_text(src / "empty.txt", "");
    write_text(src / "run.sh", "#!/bin/sh\n");
    fs::permissions(src / "run.sh", fs::perms(0755));
    // The files are spread over folders d0 to d6 and grow by 37 bytes each, from the empty n0.txt
    // to 11,063 bytes. Number 10 goes to d3 (10 % 7), with 370 bytes of 'k', the letter ten after
    // 'a'; it is checked by content below.
    for (int i = 0; i < 300; ++i) {
        write_text(src / ("d" + std::to_string(i % 7)) / ("n" + std::to_string(i) + ".txt"),
                   std::string(static_cast<std::size_t>(i) * 37, static_cast<char>('a' + i % 26)));
    }
    const fs::path zip = tmp / "out.zip";

    auto r = text_of(zip_path(src.string(), zip.string()));
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(*r, "Created zip " + zip.string() + " with 305 file(s).");
    EXPECT_EQ(unzip_test(zip), 0);
    Archive a = inspect(tmp, zip);
    EXPECT_EQ(a.bad, "");
    // 305 files and the seven folders d0 to d6.
    ASSERT_EQ(a.entries.size(), 312u);
    // Contents of 64 KiB or more are not passed on as text by the script, so these files are
    // compared by checksum.
    for (const char* name : {"big.bin", "random.jpg", "table.csv", "empty.txt", "run.sh"}) {
        ASSERT_TRUE(a.entries.count(name)) << name;
        EXPECT_EQ(a.entries[name]["sha256"], sha256_of(tmp, src / name)) << name;
    }
    EXPECT_EQ(a.entries["empty.txt"]["data"], "");
    // The mode includes the file type: 0100000 marks a regular file, and 0755 are the permissions
    // set above.
    EXPECT_EQ(a.entries["run.sh"]["mode"], 0100755);
    EXPECT_EQ(a.entries["d3/n10.txt"]["data"], std::string(370, 'k'));

    // Entries follow the walk: each folder's entries (files and folders) come together, after
    // the folder's own entry.
    std::map<std::string, std::vector<std::size_t>> children_of;
    for (std::size_t i = 0; i < a.order.size(); ++i) {
        const std::string& name = a.order[i];
        const util::Json& e = a.entries[name];
        EXPECT_EQ(e["date"], kZeroTime) << name;
        if (!e["dir"].get<bool>()) {
            EXPECT_EQ(e["method"], kDeflated) << name;
        }
        // The search starts at the second-last character to skip the slash that ends a folder's
        // name. So "d3/" belongs to the top level, kept under "", and "d3/n10.txt" belongs to
        // "d3/".
        const std::size_t slash = name.rfind('/', name.size() - 2);
        children_of[slash == std::string::npos ? "" : name.substr(0, slash + 1)].push_back(i);
    }
    for (const auto& [dir, at] : children_of) {
        // Positions were added in ascending order, so the span equals the count only if there is
        // no gap. For the top level this means that all its entries come before the contents of
        // any subfolder.
        EXPECT_EQ(at.back() - at.front() + 1, at.size()) << dir;
        if (dir.empty()) continue;
        // If a folder had no entry of its own, the search would give the size of the list, and the
        // comparison below would fail.
        const auto dir_at = std::find(a.order.begin(), a.order.end(), dir) - a.order.begin();
        EXPECT_LT(static_cast<std::size_t>(dir_at), at.front()) << dir;
    }
}

TEST(ZipPath, SingleFileIsOneEntryNamedByTheFile) {
    TempDir tmp;
    fs::create_directories(tmp / "some/where");
    write_text(tmp / "some/where/notes.txt", "my notes");
    const fs::path zip = tmp / "notes.zip";
    // Packing a single file must drop its folders: the entry is "notes.txt", not
    // "some/where/notes.txt".
    auto r = text_of(zip_path((tmp / "some/where/notes.txt").string(), zip.string()));
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(*r, "Created zip " + zip.string() + " with 1 file(s).");
    Archive a = inspect(tmp, zip);
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries["notes.txt"]["data"], "my notes");
    EXPECT_EQ(a.entries["notes.txt"]["date"], kZeroTime);
}

TEST(ZipPath, ArchiveInsideItsSourceDoesNotContainItself) {
    TempDir tmp;
    const fs::path src = tmp / "src";
    fs::create_directories(src / "nested");
    write_text(src / "one.txt", "1");
    // An earlier archive at the destination is replaced, not packed.
    write_text(src / "nested/backup.zip", "stale bytes");
    const fs::path zip = src / "nested/backup.zip";

    auto r = text_of(zip_path(src.string(), zip.string()));
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(*r, "Created zip " + zip.string() + " with 1 file(s).");
    EXPECT_EQ(unzip_test(zip), 0);
    Archive a = inspect(tmp, zip);
    // The folder "nested/" keeps its entry although the only file in it was left out.
    EXPECT_EQ(a.entries.size(), 2u);
    EXPECT_TRUE(a.entries.count("one.txt"));
    EXPECT_TRUE(a.entries.count("nested/"));
    EXPECT_FALSE(a.entries.count("nested/backup.zip"));
}

TEST(ZipPath, EmptyFolderGivesAValidEmptyArchive) {
    TempDir tmp;
    fs::create_directory(tmp / "empty");
    const fs::path zip = tmp / "empty.zip";
    auto r = text_of(zip_path((tmp / "empty").string(), zip.string()));
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(*r, "Created zip " + zip.string() + " with 0 file(s).");
    // By default libzip writes no file when an archive without entries is closed, so the file's
    // existence is checked before it is read.
    ASSERT_TRUE(fs::exists(zip));
    Archive a = inspect(tmp, zip);
    EXPECT_TRUE(a.entries.empty());
}

TEST(ZipPath, LinksAndSpecialFilesNeitherLoopNorHang) {
    TempDir tmp;
    const fs::path src = tmp / "src";
    fs::create_directories(src / "real");
    write_text(src / "real/data.txt", "d");
    // This link leads back to the top, so following it would repeat real/back-to-top without end.
    // It is expected as one folder entry with nothing below it.
    fs::create_directory_symlink(src, src / "real/back-to-top");
    // A link to a file is followed: the target's contents are stored under the link's name.
    fs::create_symlink(src / "real/data.txt", src / "data-link.txt");
    // Opening a pipe to read blocks until something writes to it, so the walk must skip it without
    // opening it.
    ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);

    const fs::path zip = tmp / "out.zip";
    auto r = text_of(zip_path(src.string(), zip.string()));
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(*r, "Created zip " + zip.string() + " with 2 file(s).");
    Archive a = inspect(tmp, zip);
    EXPECT_EQ(a.entries["data-link.txt"]["data"], "d");
    EXPECT_EQ(a.entries["real/data.txt"]["data"], "d");
    EXPECT_TRUE(a.entries.count("real/back-to-top/"));
    EXPECT_FALSE(a.entries.count("pipe"));
    // data-link.txt, real/, real/data.txt and real/back-to-top/. The exact count rules out
    // anything packed through the folder link.
    EXPECT_EQ(a.entries.size(), 4u);
}

TEST(ZipPath, Failures) {
    TempDir tmp;
    write_text(tmp / "file.txt", "keep me");
    fs::create_directory(tmp / "dir");

    const std::string missing = (tmp / "missing").string();
    const std::string never = (tmp / "never.zip").string();
    auto r = text_of(zip_path(missing, never));
    // If the call succeeded by mistake, the empty string differs from the expected message, and
    // the test fails without reading an error that is not there.
    EXPECT_EQ(r.ok() ? "" : r.error().message, "source does not exist: " + missing);
    EXPECT_FALSE(fs::exists(never)) << "nothing is created for a missing source";

    // The destination's parent is a file, so it cannot be created.
    const std::string blocked = (tmp / "file.txt/out.zip").string();
    r = text_of(zip_path((tmp / "dir").string(), blocked));
    EXPECT_EQ(r.ok() ? "" : r.error().message, "creating " + blocked);

    // Zipping a file onto itself would truncate it first.
    const std::string self = (tmp / "file.txt").string();
    r = text_of(zip_path(self, self));
    EXPECT_EQ(r.ok() ? "" : r.error().message, "creating " + self);
    // The refusal alone is not enough; the file must also still have its contents.
    EXPECT_EQ(read_text(self), "keep me");
}

TEST(ZipPath, RegisteredToolReadsSourceThenDest) {
    ToolRegistry reg;
    register_file_tools(reg, platform::Host{});
    auto r = ruvo::testing::run_tool_text(reg, "zip_path", Json{{"dest", "x.zip"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "missing string argument 'source'");
    // An array holds neither argument. The message names source, which shows that source is read
    // before dest and that a non-object is reported as a missing argument.
    r = ruvo::testing::run_tool_text(reg, "zip_path", Json::array());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "missing string argument 'source'");
}

}  // namespace
}  // namespace ruvo::tools
