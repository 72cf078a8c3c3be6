#pragma once
// The events the back end sends to the page, by name and payload shape. Everything that emits
// goes through EventEmitter, so the names and the shapes live here and nowhere else.

#include <string>
#include <string_view>

#include "util/events.hpp"
#include "util/json_io.hpp"

namespace ruvo::util {

namespace event_name {
inline constexpr const char* kChat = "ruvo://chat";          // chat lines and streamed replies
inline constexpr const char* kState = "ruvo://state";        // paused / busy / model
inline constexpr const char* kAction = "ruvo://action";      // the pet's bubble line
inline constexpr const char* kLog = "ruvo://log";            // one recorded step of a run
inline constexpr const char* kApproval = "ruvo://approval";  // a risky action to allow or deny
inline constexpr const char* kTick = "ruvo://tick";          // the pet's position and look
}  // namespace event_name

// The payload of an approval request: {"id", "tool", "action", "reason"}.
Json approval_request_payload(const std::string& id, const std::string& tool,
                              const std::string& action, const std::string& reason);

class EventEmitter {
  public:
    // The bus must outlive the emitter; emitters are cheap to make where they are needed.
    explicit EventEmitter(EventBus& bus) : bus_(bus) {}

    // A whole chat line: {"id", "role", "content", "done": true}.
    void chat_message(const std::string& id, std::string_view role, const std::string& content);
    // One piece of a streamed reply: {"id", "role", "delta"}.
    void chat_delta(const std::string& id, std::string_view role, const std::string& delta);
    // The end of a streamed reply: {"id", "role", "done": true}.
    void chat_done(const std::string& id, std::string_view role);
    // The bubble line: {"text"}; empty clears it.
    void action(const std::string& text);
    void state(Json state);
    void log(Json step);
    // {"id", "tool", "action", "reason"}, then {"id", "expired": true} when nobody answered.
    void approval_request(const std::string& id, const std::string& tool, const std::string& action,
                          const std::string& reason);
    void approval_expired(const std::string& id);
    void tick(Json look);

  private:
    EventBus& bus_;
};

}  // namespace ruvo::util
