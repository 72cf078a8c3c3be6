// Base64: a text that decodes is the encoding of what it decodes to (the decoder is strict,
// so there is exactly one spelling per byte string), and every byte string encodes and
// decodes back to itself.
#include "fuzz_support.hpp"
#include "util/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ruvo;
    const std::string_view text = fuzz::as_text(data, size);
    if (auto bytes = util::base64_decode(text))
        fuzz::check(util::base64_encode(*bytes) == text, "decoded text does not encode back", text);
    auto again = util::base64_decode(util::base64_encode(text));
    fuzz::check(again && *again == text, "encoded bytes do not decode back");
    return 0;
}
