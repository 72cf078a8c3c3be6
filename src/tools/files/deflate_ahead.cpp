#include "tools/files/deflate_ahead.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/os/file.hpp"

namespace ruvo::tools {

namespace {

// Every job counts at least this much, so that a folder of empty files is bounded too.
constexpr std::uint64_t kJobOverhead = 1024;
constexpr std::size_t kReadChunk = 256 * 1024;

// The errno value libzip reports with an error; failures without one count as I/O errors.
int errno_of(const std::error_code& ec) {
    const std::error_condition c = ec.default_error_condition();
    return c.category() == std::generic_category() ? c.value() : EIO;
}

// One worker's zlib stream and read buffer, reused from file to file.
class Deflater {
  public:
    explicit Deflater(int level) : buf_(kReadChunk) {
        // libzip's settings: raw Deflate, 32 KiB window, the largest memory level.
        ok_ = deflateInit2(&zs_, level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL,
                           Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ok_) deflateEnd(&zs_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    DeflateAhead::Result run(const std::filesystem::path& path, std::uint64_t size_hint) {
        DeflateAhead::Result r;
        if (!ok_) {
            r.open_errno = ENOMEM;
            return r;
        }
        std::error_code ec;
        os::InFile in = os::InFile::open(path, ec);
        if (ec) {
            r.open_errno = errno_of(ec);
            return r;
        }
        deflateReset(&zs_);
        // Room for the worst case of the expected size; a file that grew gets more below.
        r.data.resize(deflateBound(&zs_, static_cast<uLong>(size_hint)));
        std::size_t out = 0;
        uLong crc = crc32(0, nullptr, 0);
        for (bool eof = false; !eof;) {
            const std::ptrdiff_t n = in.read(buf_.data(), buf_.size(), ec);
            if (n < 0) {
                r.read_errno = errno_of(ec);
                break;
            }
            eof = n == 0;
            crc = crc32(crc, buf_.data(), static_cast<uInt>(n));
            r.size += static_cast<std::uint64_t>(n);
            zs_.next_in = buf_.data();
            zs_.avail_in = static_cast<uInt>(n);
            int ret;
            do {
                if (out == r.data.size()) r.data.resize(r.data.size() * 2 + 64);
                zs_.next_out = r.data.data() + out;
                zs_.avail_out = static_cast<uInt>(r.data.size() - out);
                ret = deflate(&zs_, eof ? Z_FINISH : Z_NO_FLUSH);
                out = r.data.size() - zs_.avail_out;
            } while (eof ? ret != Z_STREAM_END : zs_.avail_in > 0 || zs_.avail_out == 0);
        }
        r.crc = static_cast<std::uint32_t>(crc);
        r.data.resize(out);
        return r;
    }

  private:
    z_stream zs_{};
    bool ok_ = false;
    std::vector<unsigned char> buf_;
};

}  // namespace

DeflateAhead::DeflateAhead(int level, unsigned threads, std::uint64_t max_ahead)
    : level_(level), threads_(threads == 0 ? 1 : threads), max_ahead_(max_ahead) {}

// Only signals: the join happens when workers_ is destroyed, after this body has let go of mu_.
DeflateAhead::~DeflateAhead() {
    {
        std::lock_guard lk(mu_);
        stop_ = true;
    }
    work_cv_.notify_all();
}

std::size_t DeflateAhead::add(std::filesystem::path path, std::uint64_t size) {
    jobs_.push_back(Job{std::move(path), size + kJobOverhead});
    return jobs_.size() - 1;
}

void DeflateAhead::start() {
    const std::size_t n = std::min<std::size_t>(threads_, jobs_.size());
    for (std::size_t i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
}

void DeflateAhead::work() {
    Deflater deflater(level_);
    std::unique_lock lk(mu_);
    for (;;) {
        // With max_ahead_ 10000 and ahead_ 6000, a file of 4000 bytes weighs 5024 and has to wait,
        // as 11024 is over the bound. With ahead_ 0 a job of any weight passes, or a large file
        // would block for ever.
        work_cv_.wait(lk, [this] {
            return stop_ || next_ == jobs_.size() || ahead_ == 0 ||
                   ahead_ + jobs_[next_].weight <= max_ahead_;
        });
        if (stop_ || next_ == jobs_.size()) return;
        Job& job = jobs_[next_++];
        ahead_ += job.weight;
        lk.unlock();
        // The job's place in jobs_ is stable: nothing is added once the workers run.
        Result r = deflater.run(job.path, job.weight - kJobOverhead);
        lk.lock();
        job.result = std::move(r);
        job.done = true;
        done_cv_.notify_all();
    }
}

// The reference is used without the lock, which holds because a finished result stays untouched
// until release. Waiting for a late job while earlier ones are unreleased can block for ever,
// since the bound may keep workers from taking it.
const DeflateAhead::Result& DeflateAhead::wait(std::size_t i) {
    std::unique_lock lk(mu_);
    done_cv_.wait(lk, [&] { return jobs_[i].done; });
    return jobs_[i].result;
}

void DeflateAhead::release(std::size_t i) {
    // Declared outside the locked block, so the memory is freed after mu_ is unlocked.
    std::vector<unsigned char> freed;
    {
        std::lock_guard lk(mu_);
        Job& job = jobs_[i];
        if (!job.done || job.released) return;
        job.released = true;
        ahead_ -= job.weight;
        freed.swap(job.result.data);
    }
    work_cv_.notify_all();
}

}  // namespace ruvo::tools
