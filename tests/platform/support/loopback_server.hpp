// A raw HTTP/1.1 server on 127.0.0.1 for tests: it records each request byte for
// byte (header order included) and answers with whatever bytes the test scripts.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;

  // Compares names without regard to case and returns the first match when a name was sent twice.
  // A header sent with an empty value gives "", which differs from nullopt for one not sent.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    return std::nullopt;
  }
};

// A complete answer that closes the connection.
inline std::string http_reply(int status, const std::string& body,
                              const std::string& content_type = "application/json") {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  if (!content_type.empty()) out += "Content-Type: " + content_type + "\r\n";
  // The length counts bytes, not characters, so UTF-8 bodies are framed correctly.
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return out;
}

// One thread accepts and one worker per connection serves a single request. The mutex guards only
// the recorded requests; the worker list belongs to the accepting thread until that thread has
// been joined.
class LoopbackServer {
 public:
  // The responder's bytes are sent as the answer; nullopt keeps the connection
  // open and silent until the server is destroyed.
  using Responder = std::function<std::optional<std::string>(const RecordedRequest&)>;

  // hold_open keeps each connection open after its answer, until the client leaves.
  explicit LoopbackServer(Responder responder, bool hold_open = false)
      : responder_(std::move(responder)), hold_open_(hold_open) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so tests can run side by side; getsockname reads
    // the choice back after the bind.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0)
      throw std::runtime_error("loopback server: bind failed");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started in the constructor body, when the members declared after the thread already exist
    // and the port is known.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackServer() {
    // The flag comes first so that the polling loops end, each within about 50 ms. The acceptor is
    // joined before the workers are walked, because it is the one that appends to them.
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    for (auto& t : workers_) t.join();
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Returns a copy made under the lock, so the caller can walk it while workers still append.
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Waits until at least n requests have been read completely.
  bool wait_for_requests(std::size_t n, int timeout_ms = 5000) const {
    // The condition is also tested before the first wait, so requests that came earlier count. The
    // result is false when the time runs out.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return requests_.size() >= n; });
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // A timeout and a poll error both lead back to the check of the stopping flag.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Reads with a short poll so a silent connection notices the server stopping.
  bool read_more(int fd, std::string& buf) {
    char chunk[4096];
    while (!stopping_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      // Zero means the client closed its side and a negative value is an error; both end the
      // connection.
      if (n <= 0) return false;
      buf.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  }

  void serve(int fd) {
    std::string buf;
    std::size_t head_end;
    // The head may arrive in pieces, so the whole buffer is searched after each read. A client
    // that leaves before the blank line is not recorded.
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
      if (!read_more(fd, buf)) return finish(fd);
    RecordedRequest req;
    const std::string head = buf.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto sp1 = request_line.find(' ');
    // Splitting at the first and last space keeps the target as sent: in "POST /x HTTP/1.1" the
    // spaces are at 4 and 7, so the target is the 2 characters from 5.
    const auto sp2 = request_line.rfind(' ');
    req.method = request_line.substr(0, sp1);
    req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t content_length = 0;
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      const std::string line = head.substr(pos, end - pos);
      const auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (strcasecmp(name.c_str(), "Content-Length") == 0) content_length = std::stoul(value);
      req.headers.emplace_back(std::move(name), std::move(value));
      pos = end + 2;
    }
    // Part of the body may have come in with the head; only the rest is read. Without a
    // Content-Length the recorded body is empty.
    std::string body = buf.substr(head_end + 4);
    while (body.size() < content_length)
      if (!read_more(fd, body)) return finish(fd);
    req.body = body.substr(0, content_length);
    auto answer = responder_(req);
    {
      // Recorded before the answer goes out, so a client that has its answer can rely on finding
      // its request in the list. The responder itself runs without this lock.
      std::lock_guard lock(mu_);
      requests_.push_back(std::move(req));
    }
    cv_.notify_all();
    if (answer) {
      std::size_t sent = 0;
      while (sent < answer->size()) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a departed
        // client into an error return instead of a signal that would end the test process.
        ssize_t n = ::send(fd, answer->data() + sent, answer->size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    }
    if (!answer || hold_open_) {
      std::string ignored;
      while (read_more(fd, ignored)) ignored.clear();
    }
    finish(fd);
  }

  void finish(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  Responder responder_;
  const bool hold_open_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  // Mutable so that the const readers can lock and wait.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace testing_support
