/*
 * Posts a token as JSON to one of two addresses and turns the answer into an outcome. Both
 * requests go through post_token, which applies the deadline, and then judge the status before the
 * body. Bodies are read by read_record against a table of fields, whose order is shared by the
 * array form and the indexes in the readers. A bad body raises RecordError, which the two request
 * methods log and turn into an outcome, as they do with SendError.
 */
#include "kx_auth_gate/validator.hpp"

#include <array>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx_auth_gate/gate.hpp"
#include "shell/json_text.hpp"

namespace kx_auth_gate {

namespace {

using Json = nlohmann::json;

// OptionalString allows null, and in an object also a missing member; the other two must be
// present.
enum class FieldType { String, Bool, OptionalString };

struct Field {
  std::string_view name;
  FieldType type;
};

const char* expected_name(FieldType type) {
  switch (type) {
    case FieldType::Bool: return "a boolean";
    case FieldType::OptionalString: return "a string or null";
    case FieldType::String: break;
  }
  return "a string";
}

bool has_type(const Json& v, FieldType type) {
  switch (type) {
    case FieldType::Bool: return v.is_boolean();
    case FieldType::OptionalString: return v.is_string() || v.is_null();
    case FieldType::String: break;
  }
  return v.is_string();
}

// RecordError is no Json::exception, so a failure raised inside the parse callback passes the
// catch in read_record and keeps its own text.
[[noreturn]] void fail(const std::string& why) { throw RecordError("error decoding response body: " + why); }

// The field values in declaration order; an absent optional field is null.
std::vector<Json> read_record(std::string_view body, std::string_view record, std::span<const Field> fields) {
  // Repeats have to be noticed while parsing, since the finished object holds one value per key.
  std::vector<bool> seen(fields.size(), false);
  bool top_is_object = false;
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) -> bool {
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    // The outermost value opens at depth 0, so exactly kMaxJsonDepth levels are let through.
    if (opens && depth >= static_cast<int>(shell::kMaxJsonDepth))
      fail("nested deeper than " + std::to_string(shell::kMaxJsonDepth) + " levels");
    if (depth == 0 && event == Json::parse_event_t::object_start) top_is_object = true;
    // Only keys of the outermost object are compared. In {"reason":null,"x":{"reason":1}} the
    // inner key has depth 2 and is no repeat, and x is then dropped as unlisted.
    if (depth != 1 || event != Json::parse_event_t::key || !top_is_object) return true;
    const auto& key = parsed.get_ref<const std::string&>();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != key) continue;
      if (seen[i]) fail("duplicate field `" + key + "`");
      seen[i] = true;
      return true;
    }
    return false;  // members the record does not list are skipped
  };
  Json doc;
  try {
    doc = Json::parse(body.begin(), body.end(), callback);
  } catch (const Json::exception& e) {
    // The reader quotes what it last read, which may be an echoed token: cut it.
    std::string why = e.what();
    fail(why.substr(0, why.find("; last read:")));
  }

  std::vector<Json> values;
  if (doc.is_object()) {
    for (const Field& f : fields) {
      auto it = doc.find(std::string(f.name));
      if (it == doc.end()) {
        if (f.type != FieldType::OptionalString) fail("missing field `" + std::string(f.name) + "`");
        // An absent optional member still takes a slot, so values ends up with one entry per field
        // and the indexes below hold.
        values.emplace_back(nullptr);
      } else {
        values.push_back(std::move(*it));
      }
    }
  } else if (doc.is_array()) {
    // The array form has no names to tell what is missing, so the count must match: [true,null] is
    // read as a terminate reply, [true] is refused for its length.
    if (doc.size() != fields.size())
      fail("invalid length " + std::to_string(doc.size()) + ", expected " + std::string(record) + " with " +
           std::to_string(fields.size()) + " elements");
    for (auto& v : doc) values.push_back(std::move(v));
  } else {
    fail("invalid type: " + std::string(doc.type_name()) + ", expected " + std::string(record));
  }
  // Both forms are checked here, after which the readers' get calls cannot meet a wrong type. A
  // user_id of 7 fails with a message ending in "number, expected a string".
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!has_type(values[i], fields[i].type))
      fail("invalid type for `" + std::string(fields[i].name) + "`: " + values[i].type_name() + ", expected " +
           expected_name(fields[i].type));
  return values;
}

// The readers take values by index, so reordering entries here means changing the readers as well,
// and it changes the array form accepted.
constexpr std::array kValidFields{Field{"user_id", FieldType::String}, Field{"expires_at", FieldType::String}};
constexpr std::array kTerminateFields{Field{"terminated", FieldType::Bool}, Field{"reason", FieldType::OptionalString}};

}  // namespace

ValidResponse read_valid_response(std::string_view body) {
  auto v = read_record(body, "struct ValidResponse", kValidFields);
  return ValidResponse{v[0].get<std::string>(), v[1].get<std::string>()};
}

TerminateResponse read_terminate_response(std::string_view body) {
  auto v = read_record(body, "struct TerminateResponse", kTerminateFields);
  TerminateResponse r;
  r.terminated = v[0].get<bool>();
  // Null and a missing reason both leave it empty.
  if (v[1].is_string()) r.reason = v[1].get<std::string>();
  return r;
}

std::string status_with_reason(int status) {
  static const std::pair<int, const char*> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // 404 gives "404 Not Found"; 306 is not in the table and falls through to the line below.
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return std::to_string(status) + " " + phrase;
  return std::to_string(status) + " <unknown status code>";
}

namespace {

std::string token_body(const std::string& token) {
  // Compact output. Bytes that are not valid UTF-8 become the replacement character; by default
  // dump would throw an exception that the callers here do not catch.
  return Json{{"token", token}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One POST of the gate's wire format. nullopt when the deadline passed first;
// a send failure otherwise is rethrown as SendError.
std::optional<pw::net::HttpResponse> post_token(const pw::net::HttpClient& client, const std::string& url,
                                                const std::string& token, Deadline deadline) {
  pw::net::RequestOptions options;
  if (deadline) {
    // Rounded up, so 0.3 ms left becomes a time-out of 1 ms; cutting it to 0 would give up before
    // the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
    options.timeout = left;
  }
  // The time-out stands for the deadline: the transport's clock may call it a
  // moment before ours does, so its word counts as the deadline passing.
  auto passed = [&] { return deadline && std::chrono::steady_clock::now() >= *deadline; };
  try {
    auto response = client.post(url, {{"Content-Type", "application/json"}}, token_body(token), options);
    // A complete answer is kept even if the deadline passed while it arrived; a broken-off one is
    // then dropped.
    if (!response.body_complete && (response.timed_out || passed())) return std::nullopt;
    return response;
  } catch (const pw::net::SendError& e) {
    if (e.timed_out || passed()) return std::nullopt;
    throw;
  }
}

}  // namespace

Validator::Validator(std::string validate_url, std::string terminate_url)
    : validate_url_(std::move(validate_url)), terminate_url_(std::move(terminate_url)) {}

ValidateOutcome Validator::validate_token(const std::string& token) const {
  pw::net::HttpResponse response;
  try {
    response = *post_token(client_, validate_url_, token, std::nullopt);
  } catch (const pw::net::SendError& e) {
    log_line("[kx-auth-gate] validate network error: ", e.what());
    // The default outcome: Unavailable with no response.
    return {};
  }
  // Only these two statuses say that the token itself was refused. Any other status but 200, such
  // as 500, counts as Unavailable, so the user is told to try again, not that authentication
  // failed.
  if (response.status == 401 || response.status == 403) return {ValidateOutcome::Kind::Invalid, std::nullopt};
  if (response.status != 200) {
    log_line("[kx-auth-gate] validate unexpected status: ", std::to_string(response.status));
    return {};
  }
  try {
    // A body cut short is refused even under status 200, through the same catch as a malformed
    // one.
    if (!response.body_complete) throw RecordError("error decoding response body: the body broke off");
    return {ValidateOutcome::Kind::Valid, read_valid_response(response.body)};
  } catch (const RecordError& e) {
    log_line("[kx-auth-gate] validate response parse error: ", e.what());
    return {};
  }
}

std::optional<TerminateOutcome> Validator::terminate_token(const std::string& token, Deadline deadline) const {
  std::optional<pw::net::HttpResponse> response;
  try {
    response = post_token(client_, terminate_url_, token, deadline);
  } catch (const pw::net::SendError& e) {
    log_line("[kx-auth-gate] terminate network error: ", e.what());
    return TerminateOutcome::NetworkError;
  }
  if (!response) return std::nullopt;
  // Any 2xx status goes on to the body here, and 401 is a plain failure, unlike in validate_token.
  if (response->status < 200 || response->status > 299) {
    log_line("[kx-auth-gate] terminate unexpected status: ", status_with_reason(static_cast<int>(response->status)));
    return TerminateOutcome::Failed;
  }
  TerminateResponse reply;
  try {
    if (!response->body_complete) throw RecordError("error decoding response body: the body broke off");
    reply = read_terminate_response(response->body);
  } catch (const RecordError& e) {
    log_line("[kx-auth-gate] terminate response parse error: ", e.what());
    return TerminateOutcome::Failed;
  }
  if (reply.terminated) return TerminateOutcome::Terminated;
  // An empty reason does not equal the text, so a reply of false without a reason ends as Failed.
  if (reply.reason == "no_sid_in_token") return TerminateOutcome::NoSidInToken;
  return TerminateOutcome::Failed;
}

}  // namespace kx_auth_gate
