#pragma once
// A portal's restore token: the user's consent kept between runs, in a file only its owner can
// read (it lets this program share the screen or drive the desktop without asking again).

#include <filesystem>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace ruvo::platform {

class ConsentToken {
  public:
    explicit ConsentToken(std::filesystem::path file) : file_(std::move(file)) {}
    // The stored token; nothing when there is none (or the path is empty).
    std::optional<std::string> load() const;
    // Replaces the stored token; the file is created 0600 and written whole.
    util::Result<void> save(const std::string& token) const;
    // Forgets the token (the portal refused it).
    void drop() const;
    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
};

}  // namespace ruvo::platform
