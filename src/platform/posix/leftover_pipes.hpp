#pragma once
// Output pipes that outlive the command that was run: a program it left running in the
// background (`app &`) still holds their write ends. Closing the read ends would kill such a
// program with SIGPIPE the next time it writes, so one shared thread keeps reading them and
// throws the bytes away until each reaches end of file, then closes it.

namespace ruvo::platform {

// Takes over `fd`, the read end of a pipe. Never blocks; the reading thread starts on first use.
void discard_until_closed(int fd);

}  // namespace ruvo::platform
