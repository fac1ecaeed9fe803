// Test helpers: a settable clock, a scripted loopback account service, an
// in-memory credential store installed per test.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx_auth_gate/gate.hpp"
#include "platform/credential_store.hpp"

namespace gate_test {

using namespace std::chrono_literals;
using kx_auth_gate::AuthGateConfig;
using kx_auth_gate::AuthGateState;
using kx_auth_gate::Instant;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A monotonic clock that moves only when the test says so.
class FakeClock {
 public:
  // The offset sits behind a shared pointer, so a copy of the clock handed to the code under test
  // moves with the copy the test keeps. This is also why advance() and set() can be const.
  FakeClock() : offset_(std::make_shared<std::atomic<std::int64_t>>(0)) {}
  Instant operator()() const { return base() + std::chrono::nanoseconds(offset_->load()); }
  void advance(std::chrono::nanoseconds d) const { offset_->fetch_add(d.count()); }
  // Replaces the offset instead of adding to it, so it can also move the clock backwards: after
  // advance(5s), set(2s) reads base() + 2s.
  void set(std::chrono::nanoseconds since_base) const { offset_->store(since_base.count()); }
  // Far above the epoch, so an instant some hours before base() is still positive.
  static Instant base() { return Instant(std::chrono::hours(1000)); }
  Instant at(std::chrono::nanoseconds since_base) const { return base() + since_base; }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> offset_;
};

struct Reply {
  // The defaults and the implicit conversion let a test write on_validate({401, ""}) or add a
  // delay as a third value.
  Reply(int status = 200, std::string body = {}, std::chrono::milliseconds delay = {},
        std::function<void()> effect = {})
      : status(status), body(std::move(body)), delay(delay), effect(std::move(effect)) {}
  int status;
  std::string body;
  std::chrono::milliseconds delay;
  std::function<void()> effect;  // run when the request arrives
};

// The account service on 127.0.0.1, an ephemeral port. Each path answers with
// its scripted reply and logs the bodies it received.
class AccountService {
 public:
  // The port is bound before the thread starts, so port_ is known when the URLs are built. Waiting
  // until the server runs lets a test send its first request at once.
  AccountService() {
    auto handle = [this](const std::string& path) {
      return [this, path](const httplib::Request& req, httplib::Response& res) {
        Reply reply;
        {
          // The lock covers just the log entry and the copy of the reply. The effect and the delay
          // run without it, so an effect may script the next reply, and a test can count a request
          // whose answer is still held back.
          std::lock_guard lock(mu_);
          requests_.push_back({path, req.body, req.get_header_value("Content-Type"), req.has_header("Authorization"),
                               req.has_header("User-Agent")});
          reply = path == "/api/auth/validate" ? validate_ : terminate_;
        }
        if (reply.effect) reply.effect();
        if (reply.delay.count() > 0) wait_or_stop(reply.delay);
        res.status = reply.status;
        res.set_content(reply.body, "application/json");
      };
    };
    server_.Post("/api/auth/validate", handle("/api/auth/validate"));
    server_.Post("/api/auth/desktop-terminate", handle("/api/auth/desktop-terminate"));
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~AccountService() {
    // Set before stop(), so a handler waiting out a long delay leaves at its next 5 ms check;
    // otherwise the join would last as long as the delay. The join must finish before the members
    // go, because handlers use the mutex, the replies and the log.
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string validate_url() const { return base() + "/api/auth/validate"; }
  std::string terminate_url() const { return base() + "/api/auth/desktop-terminate"; }

  void on_validate(Reply r) {
    std::lock_guard lock(mu_);
    validate_ = std::move(r);
  }
  void on_terminate(Reply r) {
    std::lock_guard lock(mu_);
    terminate_ = std::move(r);
  }

  struct Seen {
    std::string path, body, content_type;
    bool authorization, user_agent;
  };
  // Returns a copy, so a test can walk it while handlers go on logging.
  std::vector<Seen> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::size_t count(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : requests()) n += r.path == path;
    return n;
  }

 private:
  void wait_or_stop(std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    while (!stopping_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  // Until a test scripts something else, both endpoints answer with success.
  Reply validate_{200, R"({"user_id":"u1","expires_at":"2030-01-01T00:00:00Z"})"};
  Reply terminate_{200, R"({"terminated":true})"};
  std::vector<Seen> requests_;
};

// A fresh in-memory credential store for each test.
class WithMemoryStore : public ::testing::Test {
 protected:
  // A derived fixture with its own SetUp must call this one first. The test keeps a pointer to the
  // same store, to inspect it or make it fail.
  void SetUp() override {
    store = std::make_shared<pw::platform::InMemoryCredentialStore>();
    pw::platform::set_credential_store(store);
  }

  std::optional<std::string> stored_token() const {
    auto all = store->snapshot();
    // The snapshot's key is the entry's user name, a dot, and its service name.
    auto it = all.find("auth-gate-token.com.marrowfold.parleywick.auth-gate");
    if (it == all.end()) return std::nullopt;
    return it->second;
  }

  std::shared_ptr<pw::platform::InMemoryCredentialStore> store;
};

// Records the events a command or task emits.
struct EventLog {
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  // The returned function holds a plain pointer to this log, so the log must outlive whatever
  // keeps the function.
  std::function<void(const std::string&, const nlohmann::json&)> sink() {
    return [this](const std::string& e, const nlohmann::json& p) {
      std::lock_guard lock(mu);
      events.emplace_back(e, p);
    };
  }
  std::vector<std::pair<std::string, nlohmann::json>> take() {
    std::lock_guard lock(mu);
    // Leaves an empty list behind, so the next take() returns just the events since this one.
    return std::exchange(events, {});
  }
};

}  // namespace gate_test
