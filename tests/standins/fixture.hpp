/*
 * Starts a server inside the test process for each test and wraps an HTTP client around it. SetUp
 * must run before a helper is used, as it learns the port and creates the client. The helpers
 * post, get, ok, control and requests all end in send, which copies the reply into an Answer.
 */
#pragma once

#include "server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>

namespace standins::testing {

struct Answer {
  int status = 0;
  std::string raw;
  httplib::Headers headers;
  // With exceptions off, text that is not JSON yields a discarded value, which a test can ask for
  // with is_discarded().
  json body() const { return json::parse(raw, nullptr, false); }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

inline httplib::Headers bearer(const std::string& token = kDefaultSessionToken) {
  return {{"Authorization", "Bearer " + token}};
}

// One in-process stand-in server on a free loopback port per test.
class StandinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = server_.start(0);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(10, 0);
  }

  Answer send(const std::string& method, const std::string& path, const std::string& body = "",
              const httplib::Headers& headers = {}) {
    // A method other than GET, DELETE and OPTIONS is sent as a POST, and only a POST carries the
    // body.
    httplib::Result r = method == "GET"       ? client_->Get(path, headers)
                        : method == "DELETE"  ? client_->Delete(path, headers)
                        : method == "OPTIONS" ? client_->Options(path, headers)
                                              : client_->Post(path, headers, body, "application/json");
    if (!r) {
      // The empty Answer has status 0, so a caller's check for an HTTP status fails as well.
      ADD_FAILURE() << method << " " << path << " could not be sent";
      return {};
    }
    return {r->status, r->body, r->headers};
  }

  Answer post(const std::string& path, const json& body, const httplib::Headers& headers = bearer()) {
    // A null body goes out empty, not as the JSON text null.
    return send("POST", path, body.is_null() ? "" : body.dump(), headers);
  }
  Answer get(const std::string& path, const httplib::Headers& headers = bearer()) {
    return send("GET", path, "", headers);
  }

  // Posts and expects a 200 with a JSON body.
  json ok(const std::string& path, const json& body = nullptr, const httplib::Headers& headers = bearer()) {
    Answer a = post(path, body, headers);
    EXPECT_EQ(a.status, 200) << path << ": " << a.raw;
    return a.body();
  }

  void control(const std::string& what, const json& body = json::object()) {
    Answer a = post("/__control/" + what, body, {});
    ASSERT_EQ(a.status, 204) << what << ": " << a.raw;
  }

  json requests() { return get("/__control/requests", {}).body()["requests"]; }

  Server server_;
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace standins::testing
