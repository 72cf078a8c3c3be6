#pragma once
// What the system asks of the program as a whole: to end (Ctrl+C, a logout, a service
// manager) and, from a second start with the same data folder, to show itself. Also whether
// anybody reads standard output.

#include <functional>
#include <stop_token>
#include <string>

#include "platform/instance_lock.hpp"

namespace ruvo::platform {

// Called first thing, before any thread starts: from then on the requests wait for
// `watch_process_requests` instead of ending the program, and a closed pipe (a page or a peer
// going away) no longer ends it either.
void hold_process_requests();

// Blocks until `stop` is requested or an end is asked for. Each request to show calls
// `on_show`; an end request calls `on_end` with how it came ("SIGINT", "SIGTERM", ...) and
// returns. Runs on a thread of its own.
void watch_process_requests(std::stop_token stop, const std::function<void()>& on_show,
                            const std::function<void(const std::string& how)>& on_end);

// Asks the program `holder` (the owner of a data folder) to show itself; false when it could
// not be asked (gone, not ours, unknown).
bool ask_to_show(ProcessId holder);
// Asks the program `holder` to end as an end request from the system would (it saves and
// stops); false when it could not be asked.
bool ask_to_end(ProcessId holder);

// True when standard output is a terminal somebody reads.
bool stdout_is_terminal();

}  // namespace ruvo::platform
