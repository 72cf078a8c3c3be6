/*
 * Builds the JSON payload of each back-end event and hands it to the bus under the matching
 * channel name. Chat lines, deltas and end markers share one channel and one id and role prefix,
 * so a listener tells them apart by which of content, delta and done are present. The emitter
 * keeps no state of its own beyond the bus reference, so pairing a stream's deltas with its end is
 * up to the caller, through the id.
 */
#include "util/app_events.hpp"

namespace ruvo::util {

namespace {

// The members every chat event has.
Json chat_event(const std::string& id, std::string_view role) {
    Json ev = Json::object();
    ev["id"] = id;
    ev["role"] = role;
    return ev;
}

}  // namespace

void EventEmitter::chat_message(const std::string& id, std::string_view role,
                                const std::string& content) {
    Json ev = chat_event(id, role);
    ev["content"] = content;
    ev["done"] = true;
    bus_.emit(event_name::kChat, std::move(ev));
}

// Carries no done member: the stream stays open until chat_done is sent with the same id.
void EventEmitter::chat_delta(const std::string& id, std::string_view role,
                              const std::string& delta) {
    Json ev = chat_event(id, role);
    ev["delta"] = delta;
    bus_.emit(event_name::kChat, std::move(ev));
}

void EventEmitter::chat_done(const std::string& id, std::string_view role) {
    Json ev = chat_event(id, role);
    ev["done"] = true;
    bus_.emit(event_name::kChat, std::move(ev));
}

void EventEmitter::action(const std::string& text) {
    bus_.emit(event_name::kAction, Json{{"text", text}});
}

// Forwarded unchanged; the caller decides the payload's shape.
void EventEmitter::state(Json state) {
    bus_.emit(event_name::kState, std::move(state));
}

void EventEmitter::log(Json step) {
    bus_.emit(event_name::kLog, std::move(step));
}

Json approval_request_payload(const std::string& id, const std::string& tool,
                              const std::string& action, const std::string& reason) {
    return Json{{"id", id}, {"tool", tool}, {"action", action}, {"reason", reason}};
}

void EventEmitter::approval_request(const std::string& id, const std::string& tool,
                                    const std::string& action, const std::string& reason) {
    bus_.emit(event_name::kApproval, approval_request_payload(id, tool, action, reason));
}

// Uses the same channel as the request, so listeners must check for expired before reading tool or
// action.
void EventEmitter::approval_expired(const std::string& id) {
    bus_.emit(event_name::kApproval, Json{{"id", id}, {"expired", true}});
}

void EventEmitter::tick(Json look) {
    bus_.emit(event_name::kTick, std::move(look));
}

}  // namespace ruvo::util
