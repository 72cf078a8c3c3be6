#pragma once
// write() to a pipe whose reader may be gone, without SIGPIPE in this program: the signal is
// blocked on the calling thread for the call and a pending one consumed, so a closed pipe shows
// as EPIPE whatever the program's own disposition of the signal is.

#include <sys/types.h>

#include <cstddef>

namespace ruvo::platform {

ssize_t write_without_sigpipe(int fd, const char* data, std::size_t n);

}  // namespace ruvo::platform
