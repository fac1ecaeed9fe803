// One invocation from the page: a name, JSON arguments and a one-shot responder
// that may answer from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "shell/app.hpp"
#include "shell/raw_json.hpp"

namespace shell {

class Responder {
 public:
  // ok=true carries JSON text; ok=false carries the error sentence.
  using Sink = std::function<void(bool ok, const std::string& text)>;
  Responder() = default;
  explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void resolve_json_text(const std::string& json_text) const { send(true, json_text); }
  // A value JSON cannot carry (a string that is not UTF-8) fails the command
  // rather than the thread that answers, which may be the event loop's.
  void resolve(const Json& value) const {
    std::string text;
    try {
      text = value.dump();
    } catch (const Json::exception& e) {
      return reject(std::string("The answer cannot be sent: ") + e.what());
    }
    send(true, text);
  }
  void reject(const std::string& sentence) const { send(false, sentence); }
  bool answered() const { return !state_ || state_->done.load(); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> done{false};
  };
  void send(bool ok, const std::string& text) const {
    if (state_ && !state_->done.exchange(true)) state_->sink(ok, text);
  }
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string name;
  Json args = Json::object();
  std::string window_label;
  bool from_local_origin = false;
  Responder responder;
  // Set instead of args for a command that reads the page's text itself
  // (BridgeConfig::reads_raw_args); args is then empty.
  std::shared_ptr<const RawInvocation> raw{};
};

}  // namespace shell
