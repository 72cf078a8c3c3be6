#include "tools/zip_tool.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "test_support.hpp"
#include "tools/file_tools.hpp"
#include "util/json_io.hpp"

namespace ruvo::tools {
namespace {

namespace fs = std::filesystem;
using ruvo::testing::read_text;
using ruvo::testing::TempDir;
using ruvo::testing::write_text;

// Python's zipfile reads the archive back: names, timestamps, methods, contents, CRC check.
constexpr const char* kInspect = R"PY(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps({
        "bad": z.testzip(),
        "entries": {i.filename: {"date": list(i.date_time), "method": i.compress_type,
                                 "dir": i.is_dir(), "data": z.read(i).decode("utf-8", "replace")}
                    for i in z.infolist()},
    }))
)PY";

struct Archive {
    std::string bad;  // first entry failing its CRC check, if any
    std::map<std::string, util::Json> entries;
};

Archive inspect(const TempDir& tmp, const fs::path& zip) {
    write_text(tmp / "inspect.py", kInspect);
    const fs::path out = tmp / "inspect.json";
    // The system interpreter starts faster than a user-level shim.
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const std::string cmd = python + " '" + (tmp / "inspect.py").string() + "' '" + zip.string() +
                            "' > '" + out.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Archive a;
    auto j = util::Json::parse(read_text(out));
    if (!j["bad"].is_null()) a.bad = j["bad"].get<std::string>();
    for (auto& [k, v] : j["entries"].items()) a.entries[k] = v;
    return a;
}

int unzip_test(const fs::path& zip) {
    const std::string cmd = "unzip -tq '" + zip.string() + "' > /dev/null 2>&1";
    return std::system(cmd.c_str());
}

const util::Json kZeroTime = {1980, 1, 1, 0, 0, 0};
constexpr int kDeflated = 8;

TEST(ZipPath, FolderContentsWithFolderEntriesAndFixedTimestamps) {
    TempDir tmp;
    const fs::path src = tmp / "proj";
    fs::create_directories(src / "sub/deeper");
    write_text(src / "a.txt", std::string(2000, 'a'));
    write_text(src / "sub/b.txt", "bee");
    const fs::path zip = tmp / "out/proj.zip";  // the parent folder is created

    auto r = zip_path(src.string(), zip.string());
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(*r, "Created zip " + zip.string() + " with 2 file(s).");

    EXPECT_EQ(unzip_test(zip), 0);
    Archive a = inspect(tmp, zip);
    EXPECT_EQ(a.bad, "");
    ASSERT_EQ(a.entries.size(), 4u);
    for (const char* name : {"a.txt", "sub/", "sub/b.txt", "sub/deeper/"}) {
        ASSERT_TRUE(a.entries.count(name)) << name;
        EXPECT_EQ(a.entries[name]["date"], kZeroTime) << name;
    }
    EXPECT_TRUE(a.entries["sub/"]["dir"].get<bool>());
    EXPECT_EQ(a.entries["a.txt"]["data"], std::string(2000, 'a'));
    EXPECT_EQ(a.entries["sub/b.txt"]["data"], "bee");
    EXPECT_EQ(a.entries["a.txt"]["method"], kDeflated);
    EXPECT_EQ(a.entries["sub/b.txt"]["method"], kDeflated);
}

TEST(ZipPath, SingleFileIsOneEntryNamedByTheFile) {
    TempDir tmp;
    fs::create_directories(tmp / "some/where");
    write_text(tmp / "some/where/notes.txt", "my notes");
    const fs::path zip = tmp / "notes.zip";
    auto r = zip_path((tmp / "some/where/notes.txt").string(), zip.string());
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

    auto r = zip_path(src.string(), zip.string());
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(*r, "Created zip " + zip.string() + " with 1 file(s).");
    EXPECT_EQ(unzip_test(zip), 0);
    Archive a = inspect(tmp, zip);
    EXPECT_EQ(a.entries.size(), 2u);
    EXPECT_TRUE(a.entries.count("one.txt"));
    EXPECT_TRUE(a.entries.count("nested/"));
    EXPECT_FALSE(a.entries.count("nested/backup.zip"));
}

TEST(ZipPath, EmptyFolderGivesAValidEmptyArchive) {
    TempDir tmp;
    fs::create_directory(tmp / "empty");
    const fs::path zip = tmp / "empty.zip";
    auto r = zip_path((tmp / "empty").string(), zip.string());
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(*r, "Created zip " + zip.string() + " with 0 file(s).");
    ASSERT_TRUE(fs::exists(zip));
    Archive a = inspect(tmp, zip);
    EXPECT_TRUE(a.entries.empty());
}

TEST(ZipPath, LinksAndSpecialFilesNeitherLoopNorHang) {
    TempDir tmp;
    const fs::path src = tmp / "src";
    fs::create_directories(src / "real");
    write_text(src / "real/data.txt", "d");
    fs::create_directory_symlink(src, src / "real/back-to-top");
    fs::create_symlink(src / "real/data.txt", src / "data-link.txt");
    ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);

    const fs::path zip = tmp / "out.zip";
    auto r = zip_path(src.string(), zip.string());
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(*r, "Created zip " + zip.string() + " with 2 file(s).");
    Archive a = inspect(tmp, zip);
    EXPECT_EQ(a.entries["data-link.txt"]["data"], "d");
    EXPECT_EQ(a.entries["real/data.txt"]["data"], "d");
    EXPECT_TRUE(a.entries.count("real/back-to-top/"));
    EXPECT_FALSE(a.entries.count("pipe"));
    EXPECT_EQ(a.entries.size(), 4u);
}

TEST(ZipPath, Failures) {
    TempDir tmp;
    write_text(tmp / "file.txt", "keep me");
    fs::create_directory(tmp / "dir");

    const std::string missing = (tmp / "missing").string();
    const std::string never = (tmp / "never.zip").string();
    auto r = zip_path(missing, never);
    EXPECT_EQ(r.ok() ? "" : r.error().message, "source does not exist: " + missing);
    EXPECT_FALSE(fs::exists(never)) << "nothing is created for a missing source";

    // The destination's parent is a file, so it cannot be created.
    const std::string blocked = (tmp / "file.txt/out.zip").string();
    r = zip_path((tmp / "dir").string(), blocked);
    EXPECT_EQ(r.ok() ? "" : r.error().message, "creating " + blocked);

    // Zipping a file onto itself would truncate it first.
    const std::string self = (tmp / "file.txt").string();
    r = zip_path(self, self);
    EXPECT_EQ(r.ok() ? "" : r.error().message, "creating " + self);
    EXPECT_EQ(read_text(self), "keep me");
}

TEST(ZipPath, RegisteredToolReadsSourceThenDest) {
    ToolRegistry reg;
    register_file_tools(reg);
    const ToolHandler* h = reg.find("zip_path");
    ASSERT_NE(h, nullptr);
    auto r = (*h)(Json{{"dest", "x.zip"}}, CallEnv{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "missing string argument 'source'");
    r = (*h)(Json::array(), CallEnv{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "missing string argument 'source'");
}

}  // namespace
}  // namespace ruvo::tools
