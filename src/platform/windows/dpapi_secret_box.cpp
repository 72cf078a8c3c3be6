/*
 * Encrypts and decrypts credentials, and loads or creates the key used for them. protect and
 * unprotect both take the raw key from key_, build a GcmKey for that one call and hand BCrypt the
 * nonce and tag through mode_info. The key comes from the function that dpapi_key_loader returns:
 * it unseals an existing file through read_key or, when asked to create, seals a fresh key and
 * moves it into place. Failures come back as util::Error, without partial output.
 */
#include "platform/windows/dpapi_secret_box.hpp"

#include <windows.h>
// After windows.h:
#include <bcrypt.h>
#include <dpapi.h>

#include <memory>

#include "platform/os/env.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win_error.hpp"
#include "util/file_io.hpp"
#include "util/uuid.hpp"

namespace ruvo::platform {
namespace {

using sealed::kFormat;
using sealed::kKeyLen;
using sealed::kNonceLen;
using sealed::kTagLen;

// BCrypt and DPAPI take writable pointers even for input, hence the const_cast. Where the callee
// does write, as with the output and the tag in protect, the string passed must itself be
// non-const.
PUCHAR bytes(std::string_view s) {
    return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data()));
}

// An AES-256-GCM key object; empty when BCrypt refused.
class GcmKey {
  public:
    // A failed step leaves key_ null, which callers test through get(); the destructor still
    // closes a provider that was opened.
    explicit GcmKey(std::string_view key) {
        if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg_, BCRYPT_AES_ALGORITHM, nullptr, 0)))
            return;
        auto mode = const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM);
        // Set before the key is generated, because the key takes its chaining mode from the
        // provider at that moment. The size is in bytes and includes the terminating null.
        if (!BCRYPT_SUCCESS(::BCryptSetProperty(alg_, BCRYPT_CHAINING_MODE,
                                                reinterpret_cast<PUCHAR>(mode),
                                                sizeof(BCRYPT_CHAIN_MODE_GCM), 0)))
            return;
        if (!BCRYPT_SUCCESS(::BCryptGenerateSymmetricKey(alg_, &key_, nullptr, 0, bytes(key),
                                                         static_cast<ULONG>(key.size()), 0)))
            key_ = nullptr;
    }
    ~GcmKey() {
        if (key_ != nullptr) ::BCryptDestroyKey(key_);
        if (alg_ != nullptr) ::BCryptCloseAlgorithmProvider(alg_, 0);
    }
    GcmKey(const GcmKey&) = delete;
    GcmKey& operator=(const GcmKey&) = delete;
    BCRYPT_KEY_HANDLE get() const { return key_; }

  private:
    BCRYPT_ALG_HANDLE alg_ = nullptr;
    BCRYPT_KEY_HANDLE key_ = nullptr;
};

// The result only borrows both buffers, so they must outlive the BCrypt call. Encrypting writes
// the tag through pbTag; decrypting checks against it.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO mode_info(std::string_view nonce, std::string_view tag) {
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = bytes(nonce);
    info.cbNonce = static_cast<ULONG>(nonce.size());
    info.pbTag = bytes(tag);
    info.cbTag = static_cast<ULONG>(tag.size());
    return info;
}

// Seals or opens a blob for the current user. Because UI is forbidden, a case that would need a
// prompt fails instead of waiting for someone to answer.
util::Result<std::string> dpapi(std::string_view data, bool seal) {
    DATA_BLOB in{static_cast<DWORD>(data.size()), bytes(data)};
    DATA_BLOB out{};
    const BOOL ok = seal ? ::CryptProtectData(&in, L"RUVO credential key", nullptr, nullptr,
                                              nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                         : ::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr,
                                                CRYPTPROTECT_UI_FORBIDDEN, &out);
    if (!ok)
        return util::Error(win::last_error_text(seal ? "could not seal the credential key"
                                                     : "could not open the credential key"));
    // The system allocated this buffer, and after opening it holds the plain key, so it is copied,
    // wiped and then freed, in that order.
    std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::SecureZeroMemory(out.pbData, out.cbData);
    ::LocalFree(out.pbData);
    return result;
}

util::Result<std::string> read_key(const std::filesystem::path& path) {
    auto sealed = util::read_file(path);
    if (!sealed) return sealed.error();
    auto key = dpapi(*sealed, false);
    if (!key) return key.error();
    if (key->size() != kKeyLen)
        return util::Error("credential key file is damaged: " + os::win::utf8_of(path.wstring()));
    return key;
}

}  // namespace

util::Result<std::string> BcryptSecretBox::protect(std::string_view plain) {
    auto k = key_.get(true);
    if (!k) return util::Error("could not protect the credential", k.error());
    const std::string nonce = util::random_bytes(kNonceLen);
    // Sized once for the whole sealed form: 5 bytes of text give 1 + 12 + 5 + 16 = 34, with the
    // ciphertext at offset 13 and the tag at 18.
    std::string out(1 + kNonceLen + plain.size() + kTagLen, '\0');
    out[0] = static_cast<char>(kFormat);
    out.replace(1, kNonceLen, nonce);
    GcmKey gcm(*k);
    std::string tag(kTagLen, '\0');
    auto info = mode_info(nonce, tag);
    ULONG written = 0;
    if (gcm.get() == nullptr ||
        !BCRYPT_SUCCESS(::BCryptEncrypt(gcm.get(), bytes(plain), static_cast<ULONG>(plain.size()),
                                        &info, nullptr, 0, bytes(out) + 1 + kNonceLen,
                                        static_cast<ULONG>(plain.size()), &written, 0)))
        return util::Error("could not protect the credential");
    // The tag exists only once encryption has succeeded, so it is copied in last.
    out.replace(1 + kNonceLen + plain.size(), kTagLen, tag);
    return out;
}

util::Result<std::string> BcryptSecretBox::unprotect(std::string_view sealed) {
    // The length test runs first, so reading byte 0 and the subtraction below cannot go out of
    // range. The shortest accepted value, 29 bytes, holds an empty text.
    if (sealed.size() < 1 + kNonceLen + kTagLen || static_cast<unsigned char>(sealed[0]) != kFormat)
        return util::Error("not a protected value");
    auto k = key_.get(false);
    if (!k) return util::Error("could not open the protected value", k.error());
    const std::string_view nonce = sealed.substr(1, kNonceLen);
    const std::string_view cipher =
        sealed.substr(1 + kNonceLen, sealed.size() - 1 - kNonceLen - kTagLen);
    const std::string tag(sealed.substr(sealed.size() - kTagLen));
    GcmKey gcm(*k);
    auto info = mode_info(nonce, tag);
    // GCM adds no padding, so the text is as long as the ciphertext. If the tag does not match,
    // decryption fails and this buffer is dropped.
    std::string plain(cipher.size(), '\0');
    ULONG written = 0;
    if (gcm.get() == nullptr ||
        !BCRYPT_SUCCESS(::BCryptDecrypt(gcm.get(), bytes(cipher), static_cast<ULONG>(cipher.size()),
                                        &info, nullptr, 0, bytes(plain),
                                        static_cast<ULONG>(plain.size()), &written, 0)))
        return util::Error("could not open the protected value");
    return plain;
}

WinKeyLoader dpapi_key_loader(std::filesystem::path path) {
    return [path = std::move(path)](bool create) -> util::Result<std::string> {
        std::error_code ec;
        // A failed existence check also counts as absent; the move below still refuses to replace
        // a file that is there.
        if (std::filesystem::exists(path, ec)) return read_key(path);
        // A new key could not open values sealed under an earlier one, so a key is made only on
        // request.
        if (!create) return util::Error("no credential key yet");
        const std::string key = util::random_bytes(kKeyLen);
        auto sealed = dpapi(key, true);
        if (!sealed) return sealed.error();
        std::filesystem::create_directories(path.parent_path(), ec);
        std::filesystem::path tmp = path;
        // The random suffix keeps racing starts from writing the same temporary file, and staying
        // in the same folder makes the move a plain rename.
        tmp += L".new-" + os::win::utf16_of(util::new_uuid().substr(0, 8));
        if (auto w = util::write_file_atomic_private(tmp, *sealed); !w)
            return util::Error("could not store the credential key", w.error());
        // Moved into place only when nothing is there: a start that lost the race reads the
        // winner's key instead of replacing it (which would strand the winner's values).
        const BOOL moved = ::MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
        // Read before DeleteFileW, which may overwrite the thread's last error.
        const DWORD err = ::GetLastError();
        if (!moved) {
            ::DeleteFileW(tmp.c_str());
            if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS)
                return util::Error(win::error_text("could not store the credential key", err));
            return read_key(path);
        }
        return key;
    };
}

std::filesystem::path default_dpapi_key_file() {
    if (auto local = os::get_env("LOCALAPPDATA"); local && !local->empty())
        return std::filesystem::path(os::win::utf16_of(*local)) / L"RUVO" / L"secret.key";
    if (auto profile = os::get_env("USERPROFILE"); profile && !profile->empty())
        return std::filesystem::path(os::win::utf16_of(*profile)) / L"AppData" / L"Local" /
               L"RUVO" / L"secret.key";
    return std::filesystem::path(L"RUVO") / L"secret.key";
}

std::shared_ptr<SecretBox> make_user_secret_box() {
    return std::make_shared<BcryptSecretBox>(dpapi_key_loader(default_dpapi_key_file()));
}

}  // namespace ruvo::platform
