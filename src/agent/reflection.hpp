#pragma once
// After a turn, distil up to three durable lessons into long-term memory.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "llm/model_client.hpp"
#include "logger/run_log.hpp"

namespace ruvo::agent {

extern const char* const kReflectionPrompt;

struct Lesson {
    std::string kind;
    std::string title;
    std::string content;
    std::vector<std::string> tags;
    std::uint8_t importance = 5;
};

// Failed tool results and completion-check sendings-back, one line each.
std::vector<std::string> failure_lines(const std::vector<logger::Step>& steps);

// Whether the turn is worth reflecting on: it called a tool or had failures.
bool should_reflect(const std::vector<logger::Step>& steps);

// "role: text" lines of the last 14 messages.
std::string what_happened(const std::vector<llm::ChatMessage>& conversation);

// The first three usable lessons of the JSON array inside the reply text.
std::vector<Lesson> parse_lessons(const std::string& reply);

struct ReflectionHooks {
    std::function<void(logger::StepKind kind, const std::string& text)> record_step;
    // Stores one lesson; false when it could not be stored.
    std::function<bool(const Lesson&)> remember;
};

void run_reflection(llm::ModelClient& model, const std::string& request,
                    const std::vector<llm::ChatMessage>& conversation,
                    const std::vector<logger::Step>& steps, const ReflectionHooks& hooks);

}  // namespace ruvo::agent
