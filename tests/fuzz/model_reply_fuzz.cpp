// The model's answer body: any text gives a reply or an error. A reply goes into the
// conversation and the next request: the message's hand-written JSON equals the library's,
// and the request body is valid JSON holding the message.
#include "fuzz_support.hpp"
#include "llm/chat_message.hpp"
#include "llm/model_client.hpp"
#include "util/json_io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ruvo;
    auto reply = llm::parse_completion(fuzz::as_text(data, size), "fuzz-model");
    if (!reply) {
        (void)reply.error().message;
        return 0;
    }
    const llm::ChatMessage m = llm::ChatMessage::assistant(reply->content, reply->tool_calls);
    std::string written;
    llm::append_message_json(written, m);
    fuzz::check(written == util::dump_json(llm::to_json(m)),
                "the message's own JSON differs from the library's", written);

    const std::string body = llm::chat_request_body("fuzz-model", {m}, util::Json::array());
    const util::Json parsed = util::Json::parse(body, nullptr, false);
    fuzz::check(!parsed.is_discarded(), "the request body is not JSON", body);
    auto back = llm::message_from_json(parsed["messages"][0]);
    fuzz::check(back.ok() && *back == m, "the message does not read back from the request");
    return 0;
}
