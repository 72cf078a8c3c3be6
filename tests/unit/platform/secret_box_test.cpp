#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "platform/freedesktop/aes_secret_box.hpp"
#include "test_support.hpp"

namespace ruvo::platform {
namespace {

using ruvo::testing::read_text;
using ruvo::testing::ScopedEnv;
using ruvo::testing::TempDir;
using ruvo::testing::write_text;

// A box whose key lives in `file` only (no Secret Service).
AesSecretBox file_box(const std::filesystem::path& file) {
    // The path is captured by value because the box keeps the loader after this function has
    // returned. The box decides through `create` whether a missing key may be made.
    return AesSecretBox([file](bool create) { return load_file_key(file, create); });
}

// The mask drops the file type bits, leaving the permissions. If stat fails the zeroed struct
// gives 0, which matches none of the expected modes.
unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

TEST(AesSecretBox, RoundTripsAndCreatesAnOwnerOnlyKeyFile) {
    TempDir dir;
    const auto key_file = dir / "cfg/ruvo/secret.key";
    auto box = file_box(key_file);
    for (std::string plain :
         {std::string(), std::string("nvapi-secret"), std::string(1000, '\x01')}) {
        auto sealed = box.protect(plain);
        ASSERT_TRUE(sealed.ok()) << sealed.error().full();
        // One format byte, a 12-byte nonce, the cipher text at the length of the plain text, and a
        // 16-byte tag. The 12 characters of "nvapi-secret" seal to 41 bytes, and an empty text to
        // 29.
        EXPECT_EQ(sealed->size(), 1 + 12 + plain.size() + 16);
        // An empty string is found at position 0 of everything, so this check has meaning only for
        // real text.
        if (!plain.empty()) {
            EXPECT_EQ(sealed->find(plain), std::string::npos);
        }
        auto opened = box.unprotect(*sealed);
        ASSERT_TRUE(opened.ok());
        EXPECT_EQ(*opened, plain);
    }
    // The key is 32 raw bytes. Neither cfg nor cfg/ruvo existed before, so the first protect()
    // also had to create the folders.
    EXPECT_EQ(read_text(key_file).size(), 32u);
    EXPECT_EQ(mode_of(key_file), 0600u);
    EXPECT_EQ(mode_of(key_file.parent_path()), 0700u);
    // A fresh nonce every time: the same plain text never seals the same way twice.
    EXPECT_NE(*box.protect("same"), *box.protect("same"));
}

TEST(AesSecretBox, KeyFileSurvivesForTheNextStart) {
    TempDir dir;
    // This box is a temporary, gone at the end of the statement, so the next one can get the key
    // only from the file.
    std::string sealed = *file_box(dir / "secret.key").protect("kept");
    auto later = file_box(dir / "secret.key");  // a new process, the same file
    auto opened = later.unprotect(sealed);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened, "kept");
}

TEST(AesSecretBox, RejectsAnotherKeyAndDamagedValues) {
    TempDir dir;
    auto mine = file_box(dir / "a.key");
    auto other = file_box(dir / "b.key");
    std::string sealed = *mine.protect("token");
    ASSERT_TRUE(other.protect("x").ok());  // give the other box a key of its own
    EXPECT_FALSE(other.unprotect(sealed).ok());

    std::string flipped = sealed;
    flipped[20] = static_cast<char>(flipped[20] ^ 0x01);
    std::string bad_tag = sealed;
    bad_tag.back() = static_cast<char>(bad_tag.back() ^ 0x80);
    std::string bad_format = sealed;
    bad_format[0] = 0x02;
    // The shortest possible sealed value is 29 bytes, 1 + 12 + 16 around an empty text. The
    // 28-byte piece is one short of it, and the last two cases are shorter still; they must be
    // refused without reading past their end.
    const std::string cases[] = {flipped, bad_tag,     bad_format, sealed.substr(0, 28),
                                 "",      "plain text"};
    for (const auto& c : cases) EXPECT_FALSE(mine.unprotect(c).ok());
}

TEST(AesSecretBox, OpeningBeforeAnyKeyExistsCreatesNothing) {
    TempDir dir;
    auto box = file_box(dir / "secret.key");
    // Right format byte and a plausible length, 33 bytes for a 4-byte text, so the value is not
    // turned away for its shape before the key is asked for.
    std::string sealed(1 + 12 + 16 + 4, '\0');
    sealed[0] = 0x01;
    EXPECT_FALSE(box.unprotect(sealed).ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "secret.key"));
}

TEST(AesSecretBox, DamagedKeyFileIsNeitherUsedNorReplaced) {
    TempDir dir;
    write_text(dir / "secret.key", "short");
    auto box = file_box(dir / "secret.key");
    // A file of 5 bytes cannot be a 32-byte key. Writing a new key over it would make everything
    // sealed under the old one impossible to open, so sealing fails and the file stays as it was.
    EXPECT_FALSE(box.protect("x").ok());
    EXPECT_EQ(read_text(dir / "secret.key"), "short");
}

// The sealed form every system shares (0x01, nonce, ciphertext, tag): the published
// AES-256-GCM vector opens, as the Windows box reads it too.
TEST(AesSecretBox, OpensTheSharedSealedForm) {
    AesSecretBox box([](bool) -> util::Result<std::string> { return std::string(32, '\0'); });
    const std::string sealed = std::string(1, '\x01') + std::string(12, '\0') +
                               "\xce\xa7\x40\x3d\x4d\x60\x6b\x6e\x07\x4e\xc5\xd3\xba\xf3\x9d\x18"
                               "\xd0\xd1\xc8\xa7\x99\x99\x6b\xf0\x26\x5b\x98\xb5\xd4\x8a\xb9\x19";
    auto opened = box.unprotect(sealed);
    ASSERT_TRUE(opened.ok()) << opened.error().full();
    EXPECT_EQ(opened.value(), std::string(16, '\0'));
}

TEST(LoadFileKey, ConcurrentFirstStartsAgreeOnOneKey) {
    TempDir dir;
    const auto file = dir / "secret.key";
    // One slot for each thread, and the vector is not resized while they run, so no lock is
    // needed. A failed load leaves its slot empty, which then differs from the file.
    std::vector<std::string> keys(8);
    {
        // Leaving this block joins the threads, so the keys are complete before they are compared.
        std::vector<std::jthread> starts;
        for (auto& k : keys) {
            starts.emplace_back([&file, &k] {
                auto r = load_file_key(file, true);
                if (r) k = *r;
            });
        }
    }
    for (const auto& k : keys) EXPECT_EQ(k, read_text(file));
    // Only the key file may remain; a temporary file left by a thread that lost the race would be
    // counted here.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// An absolute XDG_CONFIG_HOME wins over HOME; otherwise the path falls back to .config under HOME.
TEST(DefaultKeyFile, ConfigFolderOfTheUser) {
    ScopedEnv env;
    env.set("HOME", "/home/cat");
    env.set("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(default_key_file(), std::filesystem::path("/cfg/ruvo/secret.key"));
    env.set("XDG_CONFIG_HOME", "relative/cfg");  // not absolute: ignored
    EXPECT_EQ(default_key_file(), std::filesystem::path("/home/cat/.config/ruvo/secret.key"));
    env.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(default_key_file(), std::filesystem::path("/home/cat/.config/ruvo/secret.key"));
}

TEST(UserKeyLoader, WithoutASessionBusUsesTheKeyFile) {
    TempDir dir;
    ScopedEnv env;
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    AesSecretBox box(user_key_loader(dir / "secret.key", /*use_secret_service=*/true));
    std::string sealed = *box.protect("k");
    EXPECT_TRUE(std::filesystem::exists(dir / "secret.key"));
    // A box that knows only the file opens the value, so the key really came from there although
    // the Secret Service was asked for.
    EXPECT_EQ(*file_box(dir / "secret.key").unprotect(sealed), "k");
}

}  // namespace
}  // namespace ruvo::platform
