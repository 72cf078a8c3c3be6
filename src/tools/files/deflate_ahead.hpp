#pragma once
// Deflates a list of files on worker threads, in list order, ahead of a writer that takes the
// results one after another (zip_path's archive writer). Only a bounded amount of input is
// ever deflated but not yet released, so memory stays bounded however many files there are.
// The output is raw Deflate (no zlib header) with the same zlib settings libzip uses, so a
// result is byte for byte what libzip would have produced for that file.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace ruvo::tools {

class DeflateAhead {
  public:
    struct Result {
        std::vector<unsigned char> data;  // raw Deflate stream
        std::uint32_t crc = 0;            // CRC-32 of the bytes read
        std::uint64_t size = 0;           // bytes read, up to the end of the file
        int open_errno = 0;               // the file could not be opened (an errno value)
        int read_errno = 0;               // reading it failed part way (an errno value)
    };

    // `level` is zlib's (1..9); `max_ahead` bounds the input bytes of results taken by workers
    // but not yet released (a single larger file still goes through, alone).
    DeflateAhead(int level, unsigned threads, std::uint64_t max_ahead);
    ~DeflateAhead();  // stops the workers after the files they are on
    DeflateAhead(const DeflateAhead&) = delete;
    DeflateAhead& operator=(const DeflateAhead&) = delete;

    // Before start(): queues a file whose size (for the bound) is `size`; returns its index.
    std::size_t add(std::filesystem::path path, std::uint64_t size);
    void start();
    // The result of file `i`, waiting for it; valid until release(i).
    const Result& wait(std::size_t i);
    // Frees the result of file `i` and lets the workers move on; repeated calls do nothing.
    void release(std::size_t i);

  private:
    struct Job {
        std::filesystem::path path;
        std::uint64_t weight;
        bool done = false;
        bool released = false;
        Result result;
    };
    void work();

    const int level_;
    const unsigned threads_;
    const std::uint64_t max_ahead_;
    std::mutex mu_;
    std::condition_variable work_cv_;
    std::condition_variable done_cv_;
    std::vector<Job> jobs_;
    std::size_t next_ = 0;     // the next job a worker takes
    std::uint64_t ahead_ = 0;  // weight of jobs taken and not yet released
    bool stop_ = false;
    std::vector<std::jthread> workers_;  // last: joined before the rest goes away
};

}  // namespace ruvo::tools
