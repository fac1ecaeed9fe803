// What every provider call and the evaluation-gate relay share: the status
// sentences, the one POST with its fixed failure sentences, and the lenient
// reading of text and counts from an answer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "net/http_client.hpp"
#include "shell/app.hpp"

namespace pw::providers {

struct CallerKind {
  const char* label;
  const char* send_sentence;
  const char* format_sentence;
};

inline constexpr CallerKind kLlmProvider{"LLM provider", "Unable to reach LLM provider. Check your network connection.",
                                         "LLM provider returned an unexpected response format."};
inline constexpr CallerKind kEvaluationService{"Evaluation service",
                                               "Unable to reach evaluation service. Check your network connection.",
                                               "Evaluation service returned an unexpected response format."};

// The sentence for a status outside 200 to 299.
std::string provider_status_message(std::uint16_t status, const std::string& label);

// One POST with Content-Type application/json first, then `key_headers`, on a
// fresh client without time-out. Returns the decoded JSON of a 2xx answer;
// every failure is a CommandError with the caller's sentence. The body of a
// failed status is read and dropped.
shell::Json post_json(const CallerKind& caller, const std::string& url, const net::Headers& key_headers,
                      const shell::Json& body);
// The same with the body already written as compact JSON text.
shell::Json post_json_text(const CallerKind& caller, const std::string& url, const net::Headers& key_headers,
                           const std::string& body);

// One step of an answer path: a member name, or nullptr for the first element.
struct PathStep {
  PathStep(const char* m) : member(m) {}  // NOLINT: paths read best as plain lists
  const char* member;
};
inline const PathStep kFirst{nullptr};

// The string at the path, else "".
std::string read_text(const shell::Json& answer, std::initializer_list<PathStep> path);
// The non-negative integer at the path, narrowed to its low 32 bits, else 0.
std::uint32_t read_count(const shell::Json& answer, std::initializer_list<PathStep> path);

}  // namespace pw::providers
