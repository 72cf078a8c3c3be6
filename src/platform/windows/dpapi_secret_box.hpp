#pragma once
// SecretBox on Windows: AES-256-GCM through BCrypt, in the sealed form the other systems use
// (0x01, 12-byte nonce, ciphertext, 16-byte tag), so stored values read the same way. The
// 32-byte key is kept in a file sealed with DPAPI for the current user (CryptProtectData):
// another user, or the file copied to another machine, cannot open it.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/sealed_key.hpp"
#include "platform/secret_box.hpp"

namespace ruvo::platform {

using WinKeyLoader = KeyLoader;

class BcryptSecretBox final : public SecretBox {
  public:
    explicit BcryptSecretBox(WinKeyLoader loader) : key_(std::move(loader)) {}

    util::Result<std::string> protect(std::string_view plain) override;
    util::Result<std::string> unprotect(std::string_view sealed) override;

  private:
    SealedKey key_;
};

// The key in `path`, sealed with DPAPI; made (with its folder) on first use when `create` is
// set. When two starts race to make it, both end up with the one on disk.
WinKeyLoader dpapi_key_loader(std::filesystem::path path);

// The key file's place: %LOCALAPPDATA%\RUVO\secret.key.
std::filesystem::path default_dpapi_key_file();

}  // namespace ruvo::platform
