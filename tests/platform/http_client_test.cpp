/*
 * Drives HttpClient::post against a loopback server that records each request and answers from a
 * responder function. The tests draw one line through all outcomes: once a status has arrived,
 * post returns a response, even if the body broke off or timed out, and before that it throws
 * SendError. The flags body_complete and timed_out carry the finer distinctions. Requests that
 * must not leave the client are checked by the server's record staying empty.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/http_client.hpp"
#include "support/loopback_server.hpp"

using namespace pw::net;
using testing_support::http_reply;
using testing_support::LoopbackServer;

namespace {

// The lambda copies status and body, because the server calls it after this function has returned.
LoopbackServer::Responder answer(int status, const std::string& body) {
  return [=](const auto&) { return http_reply(status, body); };
}

}  // namespace

TEST(HttpClient, SendsHeadersInOrderWithClientDefaults) {
  LoopbackServer server(answer(200, R"({"ok":true})"));
  HttpClient client;
  auto r = client.post(server.url("/v1/x?q=1"),
                       {{"Content-Type", "application/json"}, {"Authorization", "Bearer k\tk"}}, R"({"a":1})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_TRUE(r.body_complete);

  auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/v1/x?q=1");
  EXPECT_EQ(req.body, R"({"a":1})");
  std::vector<std::string> names;
  for (const auto& [n, v] : req.headers) names.push_back(n);
  // The full list is compared, so order counts: Host and Accept come first, the caller's headers
  // follow in the order given, and Content-Length closes the head.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Accept", "Content-Type", "Authorization", "Content-Length"}));
  EXPECT_EQ(req.header("Accept"), "*/*");
  EXPECT_EQ(req.header("Authorization"), "Bearer k\tk");
}

TEST(HttpClient, WithoutContentTypeNoneIsSentAndBlankValuesStillGoOut) {
  LoopbackServer server(answer(204, ""));
  auto r = HttpClient().post(server.url(), {{"x-api-key", " "}, {"x-empty", ""}}, "");
  EXPECT_EQ(r.status, 204);
  auto req = server.requests().at(0);
  EXPECT_FALSE(req.header("Content-Type"));
  EXPECT_EQ(req.header("Content-Length"), "0");
  // A value of one blank arrives as empty, since blanks around a header value are not part of it;
  // the header itself must still be present.
  EXPECT_EQ(req.header("x-api-key"), "");
  EXPECT_EQ(req.header("x-empty"), "");
}

TEST(HttpClient, BadHeaderValueFailsBeforeSending) {
  LoopbackServer server(answer(200, "{}"));
  // The NUL case is built with a count, because a plain "\0" literal would convert to an empty
  // string, which is a valid value.
  for (const std::string& bad : {std::string("a\nb"), std::string("x\r"), std::string(1, '\0'), std::string("\x01"),
                                 std::string("\x08"), std::string("\x1f"), std::string("\x7f")}) {
    EXPECT_THROW(HttpClient().post(server.url(), {{"x-api-key", bad}}, "{}"), SendError) << testing::PrintToString(bad);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, UnusableUrlFailsBeforeSending) {
  LoopbackServer server(answer(200, "{}"));
  const std::string port = std::to_string(server.port());
  // Entries that name this server use its real port, so a request that slipped through would show
  // up in its record.
  for (const std::string& url :
       std::vector<std::string>{"", "   ", "/v1/chat", "127.0.0.1:" + port + "/", "ftp://127.0.0.1:" + port + "/",
                                "http://", "file:///etc/passwd", "mailto:a@b.c"}) {
    EXPECT_THROW(HttpClient().post(url, {}, "{}"), SendError) << url;
  }
  EXPECT_TRUE(server.requests().empty());
  // Surrounding blanks are no part of the address.
  EXPECT_EQ(HttpClient().post("  " + server.url("/ok") + "\n", {}, "{}").status, 200);
}

TEST(HttpClient, NonSuccessStatusIsAnAnswerNotAFailure) {
  LoopbackServer server(answer(503, R"({"error":"down"})"));
  auto r = HttpClient().post(server.url(), {}, "");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, R"({"error":"down"})");
}

TEST(HttpClient, BodyThatBreaksOffKeepsTheStatus) {
  // The head promises 100 bytes but 7 arrive before the connection closes. The status was already
  // read, so this is a response with an incomplete body and not a SendError.
  LoopbackServer server([](const auto&) {
    return std::string("HTTP/1.1 500 X\r\nContent-Length: 100\r\nConnection: close\r\n\r\npartial");
  });
  auto r = HttpClient().post(server.url(), {}, "");
  EXPECT_EQ(r.status, 500);
  EXPECT_FALSE(r.body_complete);
  EXPECT_FALSE(r.timed_out);
}

TEST(HttpClient, RefusedConnectionIsASendFailure) {
  std::uint16_t port;
  {
    LoopbackServer gone(answer(200, ""));
    // The server is destroyed at the end of this block, which leaves a port number that was just
    // in use but has no listener.
    port = gone.port();
  }
  try {
    HttpClient().post("http://127.0.0.1:" + std::to_string(port) + "/", {}, "", {.timeout = std::chrono::seconds(5)});
    ADD_FAILURE() << "a closed port answered";
  } catch (const SendError& e) {
    // The refusal must come back as itself, not as the five-second limit running out.
    EXPECT_FALSE(e.timed_out) << e.what();
  }
}

TEST(HttpClient, RedirectIsReturnedNotFollowed) {
  LoopbackServer server([](const auto&) {
    return std::string("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  EXPECT_EQ(HttpClient().post(server.url(), {{"x-api-key", "secret"}}, "").status, 302);
  // A followed redirect would appear here as a second request.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, AbandonStopsASilentRequestAtOnce) {
  LoopbackServer server([](const auto&) { return std::nullopt; });
  std::atomic<bool> abandon{false};
  std::thread trigger([&] {
    // Waiting until the server has the request makes sure the flag is raised while the client is
    // waiting for an answer, not before it has sent anything.
    server.wait_for_requests(1);
    abandon = true;
  });
  const auto start = std::chrono::steady_clock::now();
  // With no time limit set, the abandon flag is the one thing here that ends the wait, since the
  // server stays silent.
  EXPECT_THROW(HttpClient().post(server.url(), {}, "{}", {.timeout = std::nullopt, .abandon = &abandon}), SendError);
  trigger.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

// A caller with a deadline tells the time-out from every other failure by its flag,
// never by reading the clock again.
TEST(HttpClient, TimeOutOptionEndsASilentRequest) {
  LoopbackServer server([](const auto&) { return std::nullopt; });
  const auto start = std::chrono::steady_clock::now();
  try {
    HttpClient().post(server.url(), {}, "{}", {.timeout = std::chrono::milliseconds(200)});
    ADD_FAILURE() << "a silent peer answered";
  } catch (const SendError& e) {
    EXPECT_TRUE(e.timed_out) << e.what();
  }
  // The bound is far above the 200 ms limit to leave room for a slow machine, yet still catches a
  // limit that is ignored.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
}

TEST(HttpClient, TimeOutWhileTheBodyIsReadKeepsTheStatus) {
  // The connection is held open after 7 of the 100 promised bytes, so the read ends by the time
  // limit and not by a close; that is why timed_out is true here and false for a body that breaks
  // off.
  LoopbackServer server(
      [](const auto&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial"); },
      /*hold_open=*/true);
  auto r = HttpClient().post(server.url(), {}, "", {.timeout = std::chrono::milliseconds(200)});
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.body_complete);
  EXPECT_TRUE(r.timed_out);
}

TEST(HttpClient, OneClientServesSeveralThreads) {
  LoopbackServer server([](const testing_support::RecordedRequest& r) { return http_reply(200, r.body); });
  HttpClient client;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Each thread sends its own number and the server echoes it, so answers mixed up between
      // threads would lower the count. The index is captured by value because the loop goes on
      // changing it.
      if (client.post(server.url(), {}, std::to_string(i)).body == std::to_string(i)) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 8);
}
