/*
 * Sends a JSON POST and turns the answer into decoded JSON or a CommandError with a fixed
 * sentence. post_json only writes the body as text; post_json_text then checks sending, status,
 * completeness and decoding in that order. read_text and read_count pick values out of the decoded
 * answer and give "" or 0, not an exception, when its shape differs.
 */
#include "providers/call_road.hpp"

#include "shell/json_text.hpp"
#include "shell/workers.hpp"

namespace pw::providers {

using shell::CommandError;
using shell::Json;

std::string provider_status_message(std::uint16_t status, const std::string& label) {
  switch (status) {
    case 400: return label + " rejected the request. Check model and parameters.";
    case 401: return label + " authentication failed. Check your API key.";
    case 402: return label + " requires payment. Check your account billing.";
    case 403: return label + " access denied. Your key may lack required permissions.";
    case 404: return label + " endpoint not found. The model may be unavailable.";
    case 408:
    case 504: return label + " request timed out.";
    case 413: return label + " rejected the request. Input may be too long.";
    case 422: return label + " could not process the request. Check parameters.";
    case 429: return "Rate limit exceeded for " + label + ". Too many requests.";
    case 500:
    case 501:
    case 502:
    case 503: return label + " is experiencing issues. Try again shortly.";
    default: break;
  }
  // Only codes without a case of their own get here: 418 is a rejected request, 507 a server
  // error, and 302 falls to the last sentence.
  if (status >= 400 && status <= 499) return label + " rejected the request.";
  if (status >= 500) return label + " encountered a server error.";
  return label + " returned an unexpected response.";
}

Json post_json(const CallerKind& caller, const std::string& url, const net::Headers& key_headers, const Json& body) {
  return post_json_text(caller, url, key_headers, shell::write_json_text(body));
}

Json post_json_text(const CallerKind& caller, const std::string& url, const net::Headers& key_headers,
                    const std::string& text) {
  net::Headers headers{{"Content-Type", "application/json"}};
  headers.insert(headers.end(), key_headers.begin(), key_headers.end());
  net::HttpResponse answer;
  try {
    answer = net::HttpClient().post(url, headers, text);
  } catch (const net::SendError&) {
    throw CommandError(caller.send_sentence);
  }
  // The connection closes once the command has answered.
  shell::WorkerPool::after_task([transfer = std::move(answer.transfer)] {});
  // Tested before the body, so a refused call with a broken or non-JSON body still gets the
  // sentence for its status.
  if (answer.status < 200 || answer.status > 299)
    throw CommandError(provider_status_message(static_cast<std::uint16_t>(answer.status), caller.label));
  // The parser alone would not notice every cut: 123 cut to 12 is still valid JSON.
  if (!answer.body_complete) throw CommandError(caller.format_sentence);
  // A value nested too deep would exhaust the stack when it is written back to the page.
  auto decoded = shell::read_json_text(answer.body);
  if (!decoded.value) throw CommandError(caller.format_sentence);
  return std::move(*decoded.value);
}

namespace {

// Returns a pointer into answer, valid only as long as answer is, or nullptr at the first step
// that does not fit. For {"a":[{"n":5}]} the path {"a", kFirst, "n"} goes to the array, its first
// element and then the 5.
const Json* walk(const Json& answer, std::initializer_list<PathStep> path) {
  const Json* at = &answer;
  for (const auto& step : path) {
    if (step.member) {
      if (!at->is_object()) return nullptr;
      auto it = at->find(step.member);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else {
      if (!at->is_array() || at->empty()) return nullptr;
      at = &(*at)[0];
    }
  }
  return at;
}

}  // namespace

std::string read_text(const Json& answer, std::initializer_list<PathStep> path) {
  const Json* v = walk(answer, path);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::uint32_t read_count(const Json& answer, std::initializer_list<PathStep> path) {
  const Json* v = walk(answer, path);
  // Negative integers are number_integer, fractions and integers beyond 64 bits number_float.
  if (!v || !v->is_number_unsigned()) return 0;
  // The cast keeps the low 32 bits, so 4294967301 (2^32 + 5) becomes 5.
  return static_cast<std::uint32_t>(v->get<std::uint64_t>());
}

}  // namespace pw::providers
