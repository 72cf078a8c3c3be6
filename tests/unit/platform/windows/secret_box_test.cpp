// Secrets on Windows: the key sealed with DPAPI, values sealed with AES-256-GCM in the form the
// other systems write.
#include <gtest/gtest.h>

#include "platform/windows/dpapi_secret_box.hpp"
#include "test_support.hpp"
#include "util/file_io.hpp"

namespace ruvo::platform {
namespace {

using ruvo::testing::TempDir;

std::string hex_bytes(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

TEST(DpapiSecretBox, ReadsTheSealedFormOfTheOtherSystems) {
    // The published AES-256-GCM vector (zero key, zero nonce, 16 zero bytes) in the sealed form:
    // 0x01, nonce, ciphertext, tag, as the Linux box writes it with OpenSSL.
    const std::string key(32, '\0');
    BcryptSecretBox box([&](bool) -> util::Result<std::string> { return key; });
    const std::string sealed = std::string(1, '\x01') + std::string(12, '\0') +
                               hex_bytes("cea7403d4d606b6e074ec5d3baf39d18") +
                               hex_bytes("d0d1c8a799996bf0265b98b5d48ab919");
    auto opened = box.unprotect(sealed);
    ASSERT_TRUE(opened.ok()) << opened.error().full();
    EXPECT_EQ(opened.value(), std::string(16, '\0'));

    // What it writes has that form: it opens with the same key and nonce by the same rules.
    auto mine = box.protect("token-Ω");
    ASSERT_TRUE(mine.ok());
    ASSERT_EQ(mine.value().size(), 1 + 12 + std::string("token-Ω").size() + 16);
    EXPECT_EQ(mine.value()[0], '\x01');
    EXPECT_EQ(box.unprotect(mine.value()).value(), "token-Ω");

    // Any change to the sealed bytes, or a value of another form, does not open.
    for (std::size_t at : {std::size_t{0}, std::size_t{5}, std::size_t{14}, sealed.size() - 1}) {
        std::string bad = sealed;
        bad[at] = static_cast<char>(bad[at] ^ 0x20);
        EXPECT_FALSE(box.unprotect(bad).ok()) << at;
    }
    EXPECT_FALSE(box.unprotect("short").ok());
}

TEST(DpapiSecretBox, KeepsItsKeySealedForTheUser) {
    TempDir dir;
    const auto file = dir.path() / "RUVO" / "secret.key";
    BcryptSecretBox first(dpapi_key_loader(file));
    // Nothing to open before a key exists, and asking does not make one.
    EXPECT_FALSE(first.unprotect(std::string(1, '\x01') + std::string(40, 'x')).ok());
    EXPECT_FALSE(std::filesystem::exists(file));

    auto sealed = first.protect("sk-live-123");
    ASSERT_TRUE(sealed.ok()) << sealed.error().full();
    ASSERT_TRUE(std::filesystem::exists(file));
    // The file holds the key sealed by DPAPI, not the 32 key bytes themselves.
    const auto stored = util::read_file(file);
    ASSERT_TRUE(stored.ok());
    EXPECT_GT(stored.value().size(), 32u);

    // A later start with the same file opens what the first sealed.
    BcryptSecretBox later(dpapi_key_loader(file));
    auto opened = later.unprotect(sealed.value());
    ASSERT_TRUE(opened.ok()) << opened.error().full();
    EXPECT_EQ(opened.value(), "sk-live-123");

    // A damaged key file is an error, not a new key that strands the stored values.
    ASSERT_TRUE(util::write_file_atomic_private(file, "not a sealed key").ok());
    BcryptSecretBox damaged(dpapi_key_loader(file));
    EXPECT_FALSE(damaged.unprotect(sealed.value()).ok());
    EXPECT_FALSE(damaged.protect("x").ok());
}

}  // namespace
}  // namespace ruvo::platform
