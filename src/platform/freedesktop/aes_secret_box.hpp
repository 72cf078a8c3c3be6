#pragma once
// SecretBox with AES-256-GCM. The 32-byte key belongs to the user: it is kept in the
// desktop's Secret Service when one answers, else in a file only the user can read.
//
// Sealed form: 0x01 (format), 12-byte nonce, ciphertext, 16-byte tag.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/sealed_key.hpp"
#include "platform/secret_box.hpp"

namespace ruvo::platform {

class AesSecretBox final : public SecretBox {
  public:
    explicit AesSecretBox(KeyLoader loader) : key_(std::move(loader)) {}

    util::Result<std::string> protect(std::string_view plain) override;
    util::Result<std::string> unprotect(std::string_view sealed) override;

  private:
    SealedKey key_;
};

// The key kept in a 0600 file (created with its folder when missing).
util::Result<std::string> load_file_key(const std::filesystem::path& path, bool create);

// The key file's default place: $XDG_CONFIG_HOME/ruvo/secret.key, else ~/.config/ruvo/secret.key.
std::filesystem::path default_key_file();

// The Secret Service first (only when a session bus is present), then the key file.
// A key already in the file is kept in use so that earlier sealed values still open.
KeyLoader user_key_loader(std::filesystem::path key_file, bool use_secret_service);

}  // namespace ruvo::platform
