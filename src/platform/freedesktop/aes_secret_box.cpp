/*
 * Seals and opens short secrets with AES-256-GCM and finds or makes the key for that. protect and
 * unprotect take the key from key_, which is built around a KeyLoader; user_key_loader supplies
 * one that tries the Secret Service, then the key file, and makes a key only when asked to create.
 * The key must stay the same over time, so a stored key is looked for in both places before a new
 * one is made.
 */
#include "platform/freedesktop/aes_secret_box.hpp"

#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "util/base64.hpp"
#include "util/file_io.hpp"
#include "util/uuid.hpp"

namespace ruvo::platform {
namespace {

using sealed::kFormat;
using sealed::kKeyLen;
using sealed::kNonceLen;
using sealed::kTagLen;

// Frees the cipher context on each way out of protect and unprotect, the error returns included.
struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes(std::string& s) {
    return reinterpret_cast<unsigned char*>(s.data());
}

// The schema is static because its address is handed to libsecret. Its name and the "purpose"
// attribute are what a lookup matches on, so changing either would leave a key already stored out
// of reach.
const SecretSchema* key_schema() {
    static const SecretSchema schema = {
        "com.ruvo.pet.CredentialKey",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}
constexpr const char* kPurpose = "credential-key";

// nullopt: the service did not answer; "": it answered without a key.
std::optional<std::string> service_lookup() {
    GError* err = nullptr;
    gchar* value =
        secret_password_lookup_sync(key_schema(), nullptr, &err, "purpose", kPurpose, nullptr);
    // An error means no usable answer and must stay distinct from a null value without an error,
    // which means that no key is stored: user_key_loader puts a new key in the service only in the
    // second case.
    if (err != nullptr) {
        g_error_free(err);
        return std::nullopt;
    }
    if (value == nullptr) return std::string();
    std::string encoded(value);
    secret_password_free(value);
    auto key = util::base64_decode(encoded);
    // Text that does not decode to exactly kKeyLen bytes counts as no key, so a key of the wrong
    // length never reaches the cipher.
    if (!key || key->size() != kKeyLen) return std::string();
    return key;
}

bool service_store(const std::string& key) {
    GError* err = nullptr;
    // libsecret takes a NUL-terminated string, and a random key may contain zero bytes, so the key
    // travels as base64: 32 bytes become 44 characters.
    std::string encoded = util::base64_encode(key);
    gboolean ok =
        secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "RUVO credential key",
                                   encoded.c_str(), nullptr, &err, "purpose", kPurpose, nullptr);
    if (err != nullptr) {
        g_error_free(err);
        return false;
    }
    return ok == TRUE;
}

}  // namespace

util::Result<std::string> AesSecretBox::protect(std::string_view plain) {
    auto k = key_.get(true);
    if (!k) return util::Error("could not protect the credential", k.error());
    // GCM must not see the same nonce twice under one key, so each call draws a new one. It is no
    // secret and is stored in front of the ciphertext.
    std::string nonce = util::random_bytes(kNonceLen);

    Ctx ctx(EVP_CIPHER_CTX_new());
    // GCM adds no padding, so the size is known beforehand. A 5-byte text gives 1 + 12 + 5 + 16 =
    // 34 bytes: format at 0, nonce at 1, ciphertext at 13, tag at 18.
    std::string out(1 + kNonceLen + plain.size() + kTagLen, '\0');
    out[0] = static_cast<char>(kFormat);
    out.replace(1, kNonceLen, nonce);
    int len = 0;
    unsigned char* cipher = bytes(out) + 1 + kNonceLen;
    // The order matters: the cipher is chosen first, then the nonce length, then key and nonce are
    // set, and the tag exists only after the final step. That step overwrites len, so the tag's
    // place is worked out from plain.size().
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(*k), bytes(nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), cipher, &len, bytes(plain), static_cast<int>(plain.size())) !=
            1 ||
        EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, cipher + plain.size()) != 1) {
        return util::Error("could not protect the credential");
    }
    return out;
}

util::Result<std::string> AesSecretBox::unprotect(std::string_view sealed) {
    // The shortest sealed value, that of an empty text, has 1 + 12 + 16 = 29 bytes. The check also
    // keeps the length subtraction below from wrapping around.
    if (sealed.size() < 1 + kNonceLen + kTagLen ||
        static_cast<unsigned char>(sealed[0]) != kFormat) {
        return util::Error("not a protected value");
    }
    auto k = key_.get(false);
    if (!k) return util::Error("could not open the protected value", k.error());
    std::string_view nonce = sealed.substr(1, kNonceLen);
    std::string_view cipher = sealed.substr(1 + kNonceLen, sealed.size() - 1 - kNonceLen - kTagLen);
    // A copy, because OpenSSL takes the expected tag through a non-const pointer.
    std::string tag(sealed.substr(sealed.size() - kTagLen));

    Ctx ctx(EVP_CIPHER_CTX_new());
    std::string plain(cipher.size(), '\0');
    int len = 0;
    // The final step is the one that compares the tag, so the tag has to be set before it. Until
    // it succeeds the bytes in `plain` are unverified, and they are returned only after that. A
    // wrong key and altered data end in the same error.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(*k), bytes(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, bytes(cipher),
                          static_cast<int>(cipher.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, bytes(tag)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + len, &len) != 1) {
        return util::Error("could not open the protected value");
    }
    return plain;
}

util::Result<std::string> load_file_key(const std::filesystem::path& path, bool create) {
    if (auto existing = util::read_file(path)) {
        // A file of the wrong size is reported and left alone; writing a new key over it would
        // give up every value sealed with the old one.
        if (existing->size() == kKeyLen) return *existing;
        return util::Error("credential key file is damaged: " + path.string());
    }
    if (!create) return util::Error("no credential key yet");
    std::string key = util::random_bytes(kKeyLen);
    // Written beside the target, then linked into place: a link never replaces, so when two
    // starts race, both end up with the one key on disk instead of one losing its values.
    std::filesystem::path tmp = path;
    // The random suffix keeps two starts from writing to the same temporary file.
    tmp += ".new-" + util::new_uuid().substr(0, 8);
    if (auto w = util::write_file_atomic_private(tmp, key); !w) {
        return util::Error("could not store the credential key", w.error());
    }
    int linked = ::link(tmp.c_str(), path.c_str());
    // Saved at once, because the unlink that follows may change errno.
    int link_errno = errno;
    ::unlink(tmp.c_str());
    if (linked != 0) {
        if (link_errno != EEXIST) return util::Error("could not store the credential key");
        // Another start linked its key first, so that one is read and the key made here is
        // dropped. With create false the call cannot come back to this point.
        return load_file_key(path, false);
    }
    // The key is already stored, so a failure to narrow the folder's permissions is ignored.
    std::error_code ec;
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    return key;
}

std::filesystem::path default_key_file() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory rules ask.
    if (xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = std::filesystem::path(home) / ".config";
    } else {
        base = ".config";
    }
    return base / "ruvo" / "secret.key";
}

KeyLoader user_key_loader(std::filesystem::path key_file, bool use_secret_service) {
    return [key_file = std::move(key_file),
            use_secret_service](bool create) -> util::Result<std::string> {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        bool service = use_secret_service && bus != nullptr && *bus != '\0';
        // Three states: nullopt when the service was not asked or did not answer, empty when it
        // answered without a usable key, otherwise the key.
        std::optional<std::string> from_service;
        if (service) {
            from_service = service_lookup();
            if (from_service && !from_service->empty()) return *from_service;
        }
        // This has to come before a new key is made, or a service that starts answering later
        // would get a fresh key while the file's key is still needed.
        if (std::filesystem::exists(key_file)) return load_file_key(key_file, false);
        if (!create) return util::Error("no credential key yet");
        if (from_service) {  // the service answered: keep the new key there
            std::string key = util::random_bytes(kKeyLen);
            if (service_store(key)) return key;
        }
        // Reached when the service is absent, did not answer or did not store the new key.
        return load_file_key(key_file, true);
    };
}

std::shared_ptr<SecretBox> make_user_secret_box() {
    return std::make_shared<AesSecretBox>(user_key_loader(default_key_file(), true));
}

}  // namespace ruvo::platform
