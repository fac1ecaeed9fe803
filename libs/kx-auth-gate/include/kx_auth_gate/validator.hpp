// The account service's two requests: validate a desktop session token and end
// the desktop session it stands for. Neither touches the gate's state.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace kx_auth_gate {

struct ValidResponse {
  std::string user_id;
  std::string expires_at;
};

struct TerminateResponse {
  bool terminated = false;
  std::optional<std::string> reason;
};

// A reply body that is not the record; what() describes why.
struct RecordError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Strict readers: exact keys, no repeats, right types, only whitespace after the
// value; an array of the field values in order is accepted too.
ValidResponse read_valid_response(std::string_view body);
TerminateResponse read_terminate_response(std::string_view body);

struct ValidateOutcome {
  enum class Kind { Valid, Invalid, Unavailable };
  Kind kind = Kind::Unavailable;
  std::optional<ValidResponse> response;  // set for Valid only
};

enum class TerminateOutcome { Terminated, NoSidInToken, Failed, NetworkError };

// "<code> <phrase>", or "<code> <unknown status code>" for a code without one.
std::string status_with_reason(int status);

// A request bounded by a deadline is given up when it passes: nothing more is
// read, no line is written and there is no outcome.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

class Validator {
 public:
  Validator(std::string validate_url, std::string terminate_url);

  const std::string& validate_url() const { return validate_url_; }
  const std::string& terminate_url() const { return terminate_url_; }

  ValidateOutcome validate_token(const std::string& token) const;
  // nullopt only when the deadline passed first.
  std::optional<TerminateOutcome> terminate_token(const std::string& token, Deadline deadline = {}) const;

 private:
  std::string validate_url_;
  std::string terminate_url_;
  // One client for every request of the process; it shares its connections.
  pw::net::HttpClient client_;
};

}  // namespace kx_auth_gate
