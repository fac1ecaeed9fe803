#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace standins {

using json = nlohmann::json;

// A refusal that becomes the HTTP answer as it stands.
struct HttpError : std::runtime_error {
  int status;
  json body;
  HttpError(int s, json b) : std::runtime_error("http " + std::to_string(s)), status(s), body(std::move(b)) {}
};

// Throws HttpError with the body {"error": message}.
[[noreturn]] void fail(int status, const std::string& message);

// Current UTC time as 2025-01-31T12:34:56.789Z; `offset_secs` shifts it.
std::string iso_now(std::int64_t offset_secs = 0);

std::string random_hex(std::size_t bytes);
std::string trim(const std::string& s);
std::string lower(std::string s);
std::string first_line(const std::string& s);
std::size_t word_count(const std::string& s);

// Request-body readers: a missing or mistyped member is a 400.
json parse_object(const std::string& body);
std::string need_string(const json& obj, const char* key);
std::int64_t need_count(const json& obj, const char* key);
bool opt_bool(const json& obj, const char* key, bool fallback);

// Config readers: a mistyped member keeps the fallback, as a lenient service would.
std::int64_t cfg_int(const json& obj, const char* key, std::int64_t fallback);
double cfg_number(const json& obj, const char* key, double fallback);
std::string cfg_string(const json& obj, const char* key, const std::string& fallback);
bool cfg_bool(const json& obj, const char* key, bool fallback);

// JSON text that survives bytes that are not UTF-8 (request bodies are logged as sent).
std::string dump_lossy(const json& j, int indent = -1);

}  // namespace standins
