/*
 * Decides whether a start may use a data folder: it runs when it gets the lock or when no lock can
 * be made, and stays out when another process holds it.
 */
#include "lib/single_instance.hpp"

#include "platform/process_signals.hpp"
#include "util/log.hpp"

namespace ruvo::lib {

InstanceDecision claim_data_dir(const std::filesystem::path& data_dir) {
    InstanceDecision d;
    auto claim = platform::claim_instance(data_dir);
    if (!claim) {
        util::log_warn("ruvo_lib", "no single-instance guard for the data folder",
                       {{"error", claim.error().message}});
        return d;
    }
    if (claim.value().lock) {
        d.lock = std::move(claim.value().lock);
        return d;
    }
    d.run = false;
    const platform::ProcessId holder = claim.value().holder;
    d.message = "ruvo: RUVO is already running with the data folder " + data_dir.string();
    if (platform::ask_to_show(holder)) {
        d.message += " (process " + std::to_string(holder) + "); it was asked to show itself.\n";
    } else {
        d.message += "; it could not be asked to show itself.\n";
    }
    return d;
}

bool data_dir_in_use(const std::filesystem::path& data_dir) {
    auto claim = platform::claim_instance(data_dir);
    // A successful claim without a lock means someone else holds the folder. A lock won here is
    // dropped with `claim` on return, and a failed claim counts as not in use.
    return claim && !claim.value().lock;
}

}  // namespace ruvo::lib
