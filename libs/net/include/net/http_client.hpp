// A small HTTP client over libcurl. Defaults: no time-out, no user agent, one
// default header (Accept: */*), the system's TLS roots and proxy settings, no
// redirects followed (a key header must never reach a host the caller did not name).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pw::net {

// Sent in this order, after the client's own Host and Accept lines.
using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  long status = 0;
  std::string body;
  // False when the status arrived but the body broke off (or the time-out hit) while it was read.
  bool body_complete = true;
  // The time-out option ended the request while the body was read.
  bool timed_out = false;
  // The finished transfer: its handles and its connection, closed when the
  // last holder lets go. A caller that has someone to answer first may hold it until then.
  std::shared_ptr<void> transfer;
};

struct RequestOptions {
  // Whole request, connecting included. None: wait as long as it takes.
  std::optional<std::chrono::milliseconds> timeout;
  // When it turns true the request stops within a few milliseconds and fails to send.
  const std::atomic<bool>* abandon = nullptr;
};

// The request could not be sent or no status arrived. The text is the transport's
// reason; it never holds a header value or the body.
struct SendError : std::runtime_error {
  explicit SendError(const std::string& reason, bool timed_out = false)
      : std::runtime_error(reason), timed_out(timed_out) {}
  // The time-out option ended the request before a status arrived.
  bool timed_out;
};

// A header value may not hold a byte 0-8, 10-31 or 127 (tab is allowed).
bool is_valid_header_value(std::string_view value);

// HTTPS requests verify peers against one certificate store per process: the
// roots curl would read for every fresh handle (the system bundle and folder),
// read once at the first HTTPS request. This adds one more PEM file of trusted
// certificates to it (test builds and tests only); false when it cannot be read.
bool add_trusted_ca_file(const std::string& pem_file);

// Reusable and safe to use from several threads at once: each call has its own connection.
class HttpClient {
 public:
  HttpClient();

  // `url` must be an absolute http or https URL with a host. Throws SendError
  // (before anything is sent for a bad URL or header).
  HttpResponse post(const std::string& url, const Headers& headers, const std::string& body,
                    const RequestOptions& options = {}) const;
};

}  // namespace pw::net
