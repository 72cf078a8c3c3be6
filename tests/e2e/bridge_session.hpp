/*
 * Runs the real binary in a temporary home against a scripted model server and talks to its
 * loopback bridge. start() must come first: it reads the port and the token from the child's
 * output, and invoke(), ok_json() and EventStream depend on both. Commands use a new connection
 * each, while the event stream is gathered on its own thread and searched by polling. When the
 * test ends, TearDown() stops the child and checks its exit code and its output.
 */
#pragma once
// The real program started headless against a fake model service, and its page bridge driven
// over HTTP the way the page drives it: commands, and the event stream read on a thread.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "fake_http_server.hpp"
#include "ruvo_process.hpp"
#include "test_support.hpp"
#include "util/json_io.hpp"

namespace ruvo::testing {

using namespace std::chrono_literals;

class BridgeFixture : public ::testing::Test {
  protected:
    void start(std::map<std::string, std::string> extra = {}) {
        auto env = isolated_env(home_.path());
        env["RUVO_DATA_DIR"] = (home_ / "ruvo").string();
        env["NVIDIA_BASE_URL"] = model_.base_url();
        env["RUVO_MODELS"] = "fake-model";
        // Applied last, so a test can override the defaults above, for example to point
        // NVIDIA_BASE_URL away from model_.
        for (auto& [k, v] : extra) env[k] = v;
        proc_ = std::make_unique<ChildProcess>(RUVO_BINARY, std::vector<std::string>{"--headless"},
                                               env, home_.path());
        // The child picks its port and token itself; the printed address is both the source of
        // them and the sign that the bridge is up.
        ASSERT_TRUE(proc_->wait_for_stdout("#token=", 10s)) << proc_->out() << proc_->err();
        std::smatch m;
        ASSERT_TRUE(std::regex_search(
            proc_->out(), m, std::regex(R"(http://127\.0\.0\.1:(\d+)/#token=([A-Za-z0-9_-]+))")));
        port_ = std::stoi(m[1]);
        token_ = m[2];
        EXPECT_EQ(token_.size(), 43u);  // 256 bits, URL-safe Base64 without padding
    }

    // A test that resets proc_ skips these checks. One that only stopped the child gets a second
    // stop() here, which must still report 0.
    void TearDown() override {
        if (proc_) {
            auto code = proc_->stop(SIGTERM, 3s);
            EXPECT_EQ(code, 0) << proc_->err();
            EXPECT_EQ(proc_->out().find(kKey), std::string::npos);
            EXPECT_EQ(proc_->err().find(kKey), std::string::npos);
        }
    }

    // Adds the token only if the caller gave no Authorization header, which lets a test send a bad
    // one. The result is empty when no answer came, so check it before reading the status.
    httplib::Result invoke(const std::string& cmd, const std::string& body,
                           httplib::Headers headers = {}) {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(10, 0);
        if (headers.find("Authorization") == headers.end())
            headers.emplace("Authorization", "Bearer " + token_);
        return c.Post(("/api/invoke/" + cmd).c_str(), headers, body, "application/json");
    }

    // Failures are recorded but do not end the test: no answer yields a null value, and a body
    // that is not JSON yields a discarded value instead of an exception.
    util::Json ok_json(const std::string& cmd, const std::string& body = "{}") {
        auto r = invoke(cmd, body);
        EXPECT_TRUE(r);
        if (!r) return util::Json();
        EXPECT_EQ(r->status, 200) << cmd << ": " << r->body;
        return util::Json::parse(r->body, nullptr, false);
    }

    static constexpr const char* kKey = "nvapi-PASTED-e2e-0123456789";
    TempDir home_;
    FakeModelServer model_;
    // Declared after home_ and model_, so it is destroyed before the folder and the server the
    // child uses.
    std::unique_ptr<ChildProcess> proc_;
    int port_ = 0;
    std::string token_;
};

// Reads the event stream on a thread of its own, collecting "event: name" + data pairs.
class EventStream {
  public:
    // Returns before the request is out, so a test must give the stream a moment to subscribe. The
    // client is created ahead of the thread because the destructor uses it from outside.
    EventStream(int port, const std::string& token) {
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
        thread_ = std::thread([this, token] {
            auto& c = *client_;
            c.set_read_timeout(30, 0);
            c.Get("/api/events", {{"Authorization", "Bearer " + token}},
                  [this](const char* data, size_t len) {
                      std::lock_guard lock(mu_);
                      text_.append(data, len);
                      return !done_.load();
                  });
        });
    }
    // The flag goes first so that a chunk still arriving ends the read; the join must finish
    // before the members used by the thread are destroyed.
    ~EventStream() {
        done_ = true;
        client_->stop();  // closes the socket under the reading thread
        thread_.join();
    }
    // Searches everything received since the start, so text from an earlier turn matches at once.
    // The lock is released before the sleep to let the reader append.
    bool wait_for(const std::string& needle, std::chrono::milliseconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard lock(mu_);
                if (text_.find(needle) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    std::string text() {
        std::lock_guard lock(mu_);
        return text_;
    }

  private:
    std::mutex mu_;
    std::string text_;
    std::atomic<bool> done_{false};
    std::unique_ptr<httplib::Client> client_;
    std::thread thread_;
};

}  // namespace ruvo::testing
