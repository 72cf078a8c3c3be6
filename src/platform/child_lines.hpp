#pragma once
// A long-running child's output stream cut into lines for its handlers.

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace ruvo::platform {

// One line at most this long is handed on; a longer one is handed on in pieces, so a server
// that never writes a newline cannot grow memory without bound.
inline constexpr std::size_t kMaxLine = 32u << 20;

struct LineSplitter {
    std::string pending;
    std::function<void(std::string)>* sink = nullptr;

    void feed(const char* data, std::size_t n) {
        pending.append(data, n);
        std::size_t start = 0;
        for (;;) {
            std::size_t nl = pending.find('\n', start);
            if (nl == std::string::npos) break;
            std::string line = pending.substr(start, nl - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (*sink) (*sink)(std::move(line));
            start = nl + 1;
        }
        pending.erase(0, start);
        if (pending.size() > kMaxLine) flush();
    }
    void flush() {
        if (!pending.empty() && *sink) (*sink)(std::move(pending));
        pending.clear();
    }
};

}  // namespace ruvo::platform
