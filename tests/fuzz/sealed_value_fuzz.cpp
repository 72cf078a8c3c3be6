// Sealed values: opening foreign bytes fails cleanly (never crashes, never "opens" a value
// that was not sealed with the key), and what is sealed opens to the same bytes.
#include "fuzz_support.hpp"
#include "platform/freedesktop/aes_secret_box.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ruvo;
    static platform::AesSecretBox box(
        [](bool) -> util::Result<std::string> { return std::string(32, '\x5a'); });
    const std::string_view bytes = fuzz::as_text(data, size);
    // A forged value opens only with a correct 16-byte tag: a random input never has one.
    auto opened = box.unprotect(bytes);
    fuzz::check(!opened.ok(), "a value that was never sealed opened");
    auto sealed = box.protect(bytes);
    fuzz::check(sealed.ok(), "sealing failed");
    auto back = box.unprotect(*sealed);
    fuzz::check(back.ok() && *back == bytes, "a sealed value does not open to itself");
    // The sealed form with one bit changed must not open.
    if (!sealed->empty()) {
        std::string bent = *sealed;
        bent[size % bent.size()] ^= 0x01;
        fuzz::check(!box.unprotect(bent).ok(), "a changed sealed value opened");
    }
    return 0;
}
