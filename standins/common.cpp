/*
 * Helpers shared by the HTTP services: time stamps, random hex, text trimming and JSON readers. A
 * body goes through parse_object first and then through one reader per member. The need_ and opt_
 * readers refuse bad input by calling fail, whose HttpError unwinds the handler, while the cfg_
 * readers swallow a wrong type and return the caller's fallback.
 */
#include "common.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <sstream>

namespace standins {

void fail(int status, const std::string& message) { throw HttpError(status, json{{"error", message}}); }

std::string iso_now(std::int64_t offset_secs) {
  using namespace std::chrono;
  auto now = system_clock::now() + seconds(offset_secs);
  // A shift in whole seconds leaves this part alone: 56.789 shifted by 2 still ends in .789.
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

std::string random_hex(std::size_t bytes) {
  // One generator per thread, seeded once, so concurrent callers need no lock.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    auto b = static_cast<unsigned>(rng() & 0xff);
    // High half first: 0xa7 gives "a7", so the result has two characters per byte asked for.
    out += digits[b >> 4];
    out += digits[b & 0xf];
  }
  return out;
}

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 0x7f can be.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

std::size_t word_count(const std::string& s) {
  std::istringstream in(s);
  std::size_t n = 0;
  for (std::string w; in >> w;) ++n;
  return n;
}

json parse_object(const std::string& body) {
  // With exceptions off, bad JSON comes back as a discarded value, which the next test turns into
  // a 400.
  json j = json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) fail(400, "Request body must be a JSON object");
  return j;
}

std::string need_string(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) fail(400, std::string(key) + " must be a string");
  return it->get<std::string>();
}

std::int64_t need_count(const json& obj, const char* key) {
  auto it = obj.find(key);
  // The type test comes first because get throws on a string. An unsigned value beyond the int64
  // range turns negative in the conversion and is refused too.
  if (it == obj.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0)
    fail(400, std::string(key) + " must be a non-negative integer");
  return it->get<std::int64_t>();
}

bool opt_bool(const json& obj, const char* key, bool fallback) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) fail(400, std::string(key) + " must be a boolean");
  return it->get<bool>();
}

std::int64_t cfg_int(const json& obj, const char* key, std::int64_t fallback) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}

double cfg_number(const json& obj, const char* key, double fallback) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : fallback;
}

std::string cfg_string(const json& obj, const char* key, const std::string& fallback) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool cfg_bool(const json& obj, const char* key, bool fallback) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// The default handler would throw on invalid UTF-8; this one writes a replacement character.
std::string dump_lossy(const json& j, int indent) { return j.dump(indent, ' ', false, json::error_handler_t::replace); }

}  // namespace standins
