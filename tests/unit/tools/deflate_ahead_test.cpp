/*
 * Checks that files queued for compression come back as raw Deflate data with the right size, CRC
 * and error codes. The order of calls is add for each file, start once, then wait and release by
 * the index that add returned. Two zlib helpers give independent answers: one inflates a result,
 * the other compresses the same text in a single stream for a byte comparison. Small bounds make
 * the workers pause, which exercises progress and shutdown.
 */
#include "tools/files/deflate_ahead.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace ruvo::tools {
namespace {

namespace fs = std::filesystem;
using ruvo::testing::seeded_bytes;
using ruvo::testing::TempDir;
using ruvo::testing::write_text;

std::string inflate_raw(const std::vector<unsigned char>& data, std::size_t expected) {
    // Zeroed fields select zlib's default allocator; the negative window size below means raw
    // Deflate without header or checksum.
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, -MAX_WBITS), Z_OK);
    std::string out(expected + 1, '\0');  // one spare byte shows trailing garbage
    zs.next_in = const_cast<unsigned char*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<unsigned char*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    // Z_FINISH asks for everything in one call, so a truncated stream, or one longer than the
    // buffer, does not reach Z_STREAM_END.
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(zs.avail_in, 0u);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return out;
}

// What libzip itself writes for a file: one raw Deflate stream at the same settings.
std::vector<unsigned char> deflate_like_libzip(const std::string& text, int level) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY),
              Z_OK);
    // deflateBound gives the worst-case size, which lets a single deflate call finish.
    std::vector<unsigned char> out(deflateBound(&zs, text.size()));
    zs.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Returns exactly n bytes of repeatable text. The number varies per line (0, 919, 838, ...), so
// the text compresses well without being one repeated line.
std::string text_of(std::size_t n) {
    std::string s;
    for (int i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i * 7919 % 1000) + " of text\n";
    s.resize(n);
    return s;
}

TEST(DeflateAhead, ResultsInflateToTheFilesWithTheirCrcAndMatchLibzipsOwnBytes) {
    TempDir tmp;
    // The 3 MiB entry is larger than the 1 MiB bound passed below, and the empty file must still
    // yield a valid stream.
    const std::vector<std::string> contents = {"", text_of(300000), seeded_bytes(3 << 20, 1), "x",
                                               text_of(70000)};
    DeflateAhead ahead(6, 2, 1 << 20);
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const fs::path p = tmp / ("f" + std::to_string(i));
        write_text(p, contents[i]);
        EXPECT_EQ(ahead.add(p.string(), contents[i].size()), i);
    }
    // A missing file is still accepted here; its failure shows up only in the result.
    const std::size_t missing = ahead.add((tmp / "missing").string(), 10);
    ahead.start();

    for (std::size_t i = 0; i < contents.size(); ++i) {
        const DeflateAhead::Result& r = ahead.wait(i);
        EXPECT_EQ(r.open_errno, 0);
        EXPECT_EQ(r.read_errno, 0);
        EXPECT_EQ(r.size, contents[i].size());
        const auto* bytes = reinterpret_cast<const Bytef*>(contents[i].data());
        EXPECT_EQ(r.crc, crc32(0, bytes, static_cast<uInt>(contents[i].size()))) << i;
        EXPECT_EQ(inflate_raw(r.data, contents[i].size()), contents[i]) << i;
        // Stricter than the inflate check: a stream with other settings or flush points could
        // inflate correctly and still differ here.
        EXPECT_EQ(r.data, deflate_like_libzip(contents[i], 6)) << i;
        ahead.release(i);
        ahead.release(i);  // a second release changes nothing
    }
    EXPECT_EQ(ahead.wait(missing).open_errno, ENOENT);
    ahead.release(missing);
}

TEST(DeflateAhead, FilesLargerThanTheBoundStillGoThroughOneAtATime) {
    TempDir tmp;
    DeflateAhead ahead(6, 3, 1);  // every file is over the bound
    for (int i = 0; i < 40; ++i) {
        write_text(tmp / std::to_string(i), text_of(1000 + i));
        ahead.add((tmp / std::to_string(i)).string(), 1000 + i);
    }
    ahead.start();
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(ahead.wait(i).size, 1000u + i);
        // Each result is given back before the next wait, since the bound leaves no room to hold
        // several.
        ahead.release(i);
    }
}

TEST(DeflateAhead, StopsWhenLeftBeforeAllResultsAreTaken) {
    TempDir tmp;
    write_text(tmp / "a", text_of(200000));
    // Declared after tmp and therefore destroyed first, while the folder still exists.
    DeflateAhead ahead(6, 2, 1);
    for (int i = 0; i < 50; ++i) ahead.add((tmp / "a").string(), 200000);
    ahead.start();
    // Waiting for one result makes sure the workers are running before the destructor is tested.
    EXPECT_EQ(ahead.wait(0).size, 200000u);
    // Destroyed here with results waiting and workers blocked by the bound: must not hang.
}

}  // namespace
}  // namespace ruvo::tools
