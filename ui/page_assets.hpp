#pragma once

#include <string_view>
#include <vector>

namespace ruvo::page {

// One file of the built page. `path` is relative to the page root without a leading slash
// ("index.html", "app.js", "app.css", "walk-<hash>.png").
struct PageFile {
    std::string_view path;
    std::string_view content_type;
    std::string_view body;
};

// Every file of the page, sorted by path; embedded into the program at build time.
const std::vector<PageFile>& page_files();

}  // namespace ruvo::page
