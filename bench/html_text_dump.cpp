// Converts an HTML file to plain text (100 columns) on standard output, the way the page
// fetcher does; the side-by-side comparison script times it against other converters.
// With --repeat N the conversion runs N times in-process and the best time goes to stderr.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/web/html_text.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: html_text_dump FILE [--repeat N]\n";
        return 2;
    }
    int repeat = 1;
    if (argc >= 4 && std::string(argv[2]) == "--repeat") repeat = std::max(1, std::atoi(argv[3]));
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot open " << argv[1] << "\n";
        return 1;
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    const std::string html = buf.str();

    std::string text;
    double best_ms = 1e300;
    for (int i = 0; i < repeat; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        text = ruvo::tools::html_to_text(html, 100);
        const auto t1 = std::chrono::steady_clock::now();
        best_ms = std::min(best_ms, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    if (repeat > 1) std::fprintf(stderr, "in-process best of %d: %.1f ms\n", repeat, best_ms);
    return 0;
}
