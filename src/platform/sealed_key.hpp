#pragma once
// What every secret box shares: the sealed form it writes, the same bytes on every system
// (0x01, a 12-byte nonce, the AES-256-GCM ciphertext, its 16-byte tag), and its 32-byte key,
// loaded from where the system keeps it once and then kept.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace ruvo::platform {

namespace sealed {
inline constexpr unsigned char kFormat = 0x01;
inline constexpr std::size_t kKeyLen = 32;
inline constexpr std::size_t kNonceLen = 12;
inline constexpr std::size_t kTagLen = 16;
}  // namespace sealed

// Supplies the user key, creating it on first use when `create` is set.
using KeyLoader = std::function<util::Result<std::string>(bool create)>;

class SealedKey {
  public:
    explicit SealedKey(KeyLoader loader) : loader_(std::move(loader)) {}

    util::Result<std::string> get(bool create) {
        std::lock_guard lock(mu_);
        if (key_) return *key_;
        auto loaded = loader_(create);
        if (!loaded) return loaded.error();
        if (loaded->size() != sealed::kKeyLen)
            return util::Error("credential key has the wrong length");
        key_ = *loaded;
        return *key_;
    }

  private:
    KeyLoader loader_;
    std::mutex mu_;
    std::optional<std::string> key_;
};

}  // namespace ruvo::platform
