#pragma once

#include "router.hpp"
#include "state.hpp"

#include <httplib.h>

#include <string>
#include <thread>

namespace standins {

// httplib's server, with its listening socket in reach once bound.
class HttpServer final : public httplib::Server {
 public:
  socket_t listening_socket() const { return svr_sock_; }
};

// Every stand-in on one loopback port, told apart by path prefix.
class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1:port (0 picks a free port) and returns the bound port.
  int bind(int port);
  // Serves until stop(); the socket is already listening once bind() returned.
  void serve();
  // Releases held requests, then stops listening. Safe from any thread, and twice.
  void stop();

  // bind() and serve() on a thread of its own; for in-process tests.
  int start(int port = 0);
  std::string address() const;

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  HttpServer http_;
  State state_;
  Router router_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace standins
