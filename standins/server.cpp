#include "server.hpp"

#include "routes.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace standins {
namespace {

const std::string kAppOrigin = "app://localhost";

// A credential the stand-ins do not know may be a real one sent here by
// mistake: the log keeps only its length.
std::string loggable(const Credentials& creds, const std::string& header, const std::string& value) {
  static const std::set<std::string> secret = {"authorization", "x-api-key", "x-goog-api-key", "apikey"};
  if (!secret.count(header)) return value;
  std::string prefix = header == "authorization" && value.rfind("Bearer ", 0) == 0 ? "Bearer " : "";
  std::string credential = value.substr(prefix.size());
  if (creds.known(credential)) return value;
  return prefix + "<unregistered, " + std::to_string(credential.size()) + " chars>";
}

json log_entry(const Credentials& creds, const httplib::Request& req) {
  json headers = json::object();
  for (const auto& [name, raw] : req.headers) {
    std::string key = lower(name);
    if (key == "remote_addr" || key == "remote_port" || key == "local_addr" || key == "local_port") continue;
    std::string value = loggable(creds, key, raw);
    headers[key] = headers.contains(key) ? headers[key].get<std::string>() + ", " + value : value;
  }
  json query = json::object();
  for (const auto& [name, value] : req.params) query[name] = value;
  return {{"method", req.method}, {"path", req.path}, {"query", query}, {"headers", headers}, {"body", req.body}};
}

void add_cors(const httplib::Request& req, httplib::Response& res) {
  if (req.get_header_value("Origin") != kAppOrigin) return;
  res.set_header("Access-Control-Allow-Origin", kAppOrigin);
  res.set_header("Vary", "Origin");
}

void answer_preflight(const httplib::Request& req, httplib::Response& res) {
  res.status = 204;
  if (req.get_header_value("Origin") != kAppOrigin) return;  // no grant: the browser refuses
  res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type, apikey");
  res.set_header("Access-Control-Max-Age", "600");
}

// A thread for each connection: held requests wait for a release, and however
// many there are, every other call is still served at once.
class ThreadPerConnection final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      ++running_;
    }
    try {
      std::thread([this, fn]() mutable {
        fn();
        fn = nullptr;
        std::lock_guard lock(mu_);
        if (--running_ == 0) idle_.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      {
        std::lock_guard lock(mu_);
        --running_;
      }
      fn();  // no thread to be had: served on the accepting one
    }
  }
  // The server goes once the connections it still serves have ended.
  void shutdown() override {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

}  // namespace

Server::Server() {
  state_.reset();
  add_account_routes(router_, state_);
  add_session_routes(router_, state_);
  add_data_routes(router_, state_);
  add_provider_routes(router_, state_);
  add_control_routes(router_, state_);

  http_.new_task_queue = [] { return new ThreadPerConnection; };
  http_.set_keep_alive_timeout(1);
  // The library's default adds SO_REUSEPORT, which would let a second stand-in
  // share a busy port instead of failing.
  http_.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  http_.Get(".*", handler);
  http_.Post(".*", handler);
  http_.Put(".*", handler);
  http_.Patch(".*", handler);
  http_.Delete(".*", handler);
  http_.Options(".*", handler);
}

Server::~Server() {
  stop();
  if (thread_.joinable()) thread_.join();
}

int Server::bind(int port) {
  if (port == 0) {
    port_ = http_.bind_to_any_port("127.0.0.1");
  } else {
    port_ = http_.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
  // The library listens with a queue of 5 pending connections: a burst of
  // concurrent calls overflows it, and each dropped one is tried again only a
  // second later. Listening again gives the socket a longer queue.
  if (::listen(http_.listening_socket(), SOMAXCONN) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port_));
  return port_;
}

void Server::serve() { http_.listen_after_bind(); }

void Server::stop() {
  {
    std::lock_guard lock(state_.mu);
    state_.stopping = true;
    state_.wake.notify_all();
  }
  http_.stop();
}

int Server::start(int port) {
  int bound = bind(port);
  thread_ = std::thread([this] { serve(); });
  return bound;
}

std::string Server::address() const { return "http://127.0.0.1:" + std::to_string(port_); }

void Server::handle(const httplib::Request& req, httplib::Response& res) {
  std::unique_lock lock(state_.mu);
  bool control = req.path.rfind("/__control/", 0) == 0;
  if (!control) {
    state_.requests.push_back(log_entry(state_.creds, req));
  }
  add_cors(req, res);

  std::optional<Script> script;
  if (!control) {
    for (auto it = state_.scripts.begin(); it != state_.scripts.end(); ++it) {
      if (!it->matches(req.method, req.path)) continue;
      script = *it;
      if (it->times > 0 && --it->times == 0) state_.scripts.erase(it);
      break;
    }
  }
  if (script) {
    if (script->hang) {
      auto generation = state_.release_generation;
      state_.wake.wait(lock, [&] { return state_.stopping || state_.release_generation != generation; });
    }
    if (script->delay_ms > 0) {
      state_.wake.wait_for(lock, std::chrono::milliseconds(script->delay_ms), [&] { return state_.stopping; });
    }
    if (state_.stopping) {
      reply(res, 503, {{"error", "Stand-ins are stopping"}});
      return;
    }
    if (script->status) {
      res.status = *script->status;
      for (const auto& [k, v] : script->headers) res.set_header(k, v);
      res.set_content(script->body, script->content_type);
      return;
    }
  }
  if (req.method == "OPTIONS") {
    answer_preflight(req, res);
    return;
  }
  router_.dispatch(req, res);
  if (script && script->merge) {
    json answer = json::parse(res.body, nullptr, false);
    if (answer.is_object()) {
      answer.update(*script->merge);
      res.set_content(dump_lossy(answer), "application/json");
    }
  }
}

}  // namespace standins
