#pragma once
// What a tool is: one descriptor holding everything the rest of the program needs to know about
// it — its name and place in the list offered to the model, its description and argument schema,
// whether it needs the shell permission, its handler, and the short texts that tell the user
// what it is doing. Each tool group adds its descriptors in its register function; the catalogue,
// the dispatcher and the progress texts are all read off the registry.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "util/json_io.hpp"
#include "util/result.hpp"

namespace ruvo::tools {

using util::Json;

// What a tool hands back: the text the model reads, plus the facts its one-line summary needs,
// so that nobody has to parse the text again.
struct ToolOutput {
    std::string text;
    std::optional<std::size_t> count;  // how many things it found (results, items, controls)
    std::string subject;               // what it was about (a window title, an address, a title)
    std::filesystem::path image;       // a picture the call made (a screenshot), when there is one
    // An action that ran but was seen not to take (a click that changed nothing, text that never
    // reached the field): the model reads the text as it is, the run counts the call as failed.
    bool did_not_take = false;

    ToolOutput() = default;
    ToolOutput(std::string t) : text(std::move(t)) {}
    ToolOutput(const char* t) : text(t) {}
    ToolOutput(std::string t, std::optional<std::size_t> n, std::string about = {})
        : text(std::move(t)), count(n), subject(std::move(about)) {}
};

using ToolResult = util::Result<ToolOutput>;

class TurnTaint;

// Per-call surroundings a tool may need.
class UndoJournal;

struct CallEnv {
    std::stop_token stop;        // the turn's cancellation: the user's stop or program shutdown
    bool scheduled_run = false;  // the turn came from the scheduler
    // Keeps what the file tools replace, for the run's undo; null: no way back is kept.
    UndoJournal* undo = nullptr;
    TurnTaint* taint = nullptr;  // what the turn has let in from outside (taint.hpp); none
                                 // outside a turn
};

// Asks the user before a risky action; true only for an explicit "allow".
// (tool name, action text shown to the user, reason, call surroundings)
using ApprovalFn = std::function<bool(const std::string& tool, const std::string& action,
                                      const std::string& reason, const CallEnv& env)>;

using ToolHandler = std::function<ToolResult(const Json& args, const CallEnv& env)>;

// What a call would do that lasts or goes out, for the tainted-turn gate (taint.hpp).
struct CallEffect {
    enum class Kind {
        Writes,  // writes the file `target`: asks in a tainted turn unless the user named it;
                 // a start-up file asks always
        Keeps,   // keeps `target` for later turns (a memory, a schedule): asks in a tainted turn
        Sends,   // sends `target` out (a URL, a query): asks in a tainted turn when it carries
                 // data read in the turn
    };
    Kind kind;
    std::string target;
    std::string what;  // for Keeps: what it does, as in "saves a memory"
};
using EffectFn = std::function<std::optional<CallEffect>(const Json& args)>;
// Where a successful call's content came from when it is outside content (a host, a
// downloaded file); the turn is tainted by it from then on.
using SourceFn = std::function<std::optional<std::string>(const Json& args, const CallEnv& env)>;

struct ToolDescriptor {
    std::string name;
    int position = 0;  // place in the list offered to the model, ascending
    std::string description;
    Json parameters;            // the JSON schema of the arguments
    bool needs_shell = false;   // runs only while the shell permission is on
    bool updates_plan = false;  // its success text is the current plan
    ToolHandler handler;

    // The pet's bubble line just before the call ("reading a file..."); unset: "using <name>...".
    std::function<std::string(const Json& args)> status;
    // One line for the run record; unset: "Using <name>".
    std::function<std::string(const Json& args)> describe;
    // One line summing up a successful result; unset: the text cut to 220 characters.
    std::function<std::string(const ToolOutput& out)> summarize;

    // The tainted-turn rules; unset where they do not concern the tool.
    EffectFn effect;
    SourceFn outside_source;
    bool reads_local = false;  // its result is local data (a file's text, a command's output)
};

class ToolRegistry {
  public:
    // Adds a tool; a second descriptor of the same name replaces the first. Two tools may not
    // share a position (the order offered to the model must be fixed): that throws.
    void add(ToolDescriptor tool);
    const ToolDescriptor* find(const std::string& name) const;
    // Every tool in position order.
    std::vector<const ToolDescriptor*> tools() const;
    // The JSON array of function tools sent with every chat request. It is the same whatever
    // the shell permission: refused tools stay listed and the dispatcher rejects them.
    Json catalogue() const;

    // How the dispatcher asks the user before a call the tainted-turn rules stop.
    void set_approval(ApprovalFn approve) { approve_ = std::move(approve); }
    const ApprovalFn& approval() const { return approve_; }

  private:
    std::map<std::string, ToolDescriptor> tools_;
    ApprovalFn approve_;
};

}  // namespace ruvo::tools
