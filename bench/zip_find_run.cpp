// Runs the zip_path or find_files tool once as a command and prints its text, for the
// side-by-side comparison script zip_find_compare.sh:
//   zip_find_run zip SOURCE DEST
//   zip_find_run find DIR NEEDLE
// A failed tool prints its error on stderr and exits with 1.

#include <cstdio>
#include <iostream>
#include <string>

#include "tools/files/file_tools.hpp"
#include "tools/files/zip_tool.hpp"

int main(int argc, char** argv) {
    const std::string mode = argc == 4 ? argv[1] : "";
    if (mode != "zip" && mode != "find") {
        std::cerr << "usage: zip_find_run zip SOURCE DEST | zip_find_run find DIR NEEDLE\n";
        return 2;
    }
    auto r = mode == "zip" ? ruvo::tools::zip_path(argv[2], argv[3])
                           : ruvo::tools::find_files(argv[2], argv[3]);
    if (!r.ok()) {
        std::cerr << r.error().full() << "\n";
        return 1;
    }
    std::fwrite(r->text.data(), 1, r->text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
