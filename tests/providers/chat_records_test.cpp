/*
 * Checks the parts of the provider code that need neither a server nor a credential store: reading
 * chat messages from JSON, writing a result as JSON, turning a status into a sentence, and picking
 * text and counts out of an answer. Each is a plain function from input to output, so the tests
 * are mostly tables of input and exact expected result. Reading messages throws on bad input,
 * while reading an answer falls back to an empty text or zero.
 */
#include <gtest/gtest.h>

#include "providers/call_road.hpp"
#include "providers/provider_commands.hpp"
#include "shell/args.hpp"

using namespace pw::providers;
using shell::Json;

// A message may be an object or a two-element array of role and content. Further members such as
// "name" are ignored, and empty content is valid.
TEST(ReadMessages, AcceptsObjectsPairsAndEmptyList) {
  auto m = read_messages(Json::parse(R"([{"role":"user","content":"hi","name":"x","extra":[1]},["assistant",""]])"));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].role, "user");
  EXPECT_EQ(m[0].content, "hi");
  EXPECT_EQ(m[1].role, "assistant");
  EXPECT_EQ(m[1].content, "");
  EXPECT_TRUE(read_messages(Json::array()).empty());
}

// The texts are compared in full, so the order of the checks shows. With role 1 and content 2 the
// complaint names the 2, because content is type-checked first; for an empty object the absent
// role is named first. In the array form [1] fails on its type, and only ["user"] gets as far as
// the length.
TEST(ReadMessages, ReasonsInTheReadersWords) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"role":"user"})", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {R"("x")", R"(invalid type: string "x", expected a sequence)"},
      {R"([{"role":"user"}])", "missing field `content`"},
      {R"([{}])", "missing field `role`"},
      {R"([{"role":1,"content":2}])", "invalid type: integer `2`, expected a string"},
      {R"([{"role":null,"content":"c"}])", "invalid type: null, expected a string"},
      {R"([{"content":"c","role":true}])", "invalid type: boolean `true`, expected a string"},
      {R"([{"content":[],"role":"r"}])", "invalid type: sequence, expected a string"},
      {R"([{"content":"c","role":{}}])", "invalid type: map, expected a string"},
      {R"([{"content":"c","role":-3}])", "invalid type: integer `-3`, expected a string"},
      {R"([{"content":"c","role":12.0}])", "invalid type: floating point `12.0`, expected a string"},
      {R"([{"content":"c","role":1.5}])", "invalid type: floating point `1.5`, expected a string"},
      {R"([[]])", "invalid length 0, expected struct ChatMessage with 2 elements"},
      {R"([[1]])", "invalid type: integer `1`, expected a string"},
      {R"([["user"]])", "invalid length 1, expected struct ChatMessage with 2 elements"},
      {R"([["user",null]])", "invalid type: null, expected a string"},
      {R"([["user","a","b"]])", "invalid length 3, expected fewer elements in array"},
      {R"([null])", "invalid type: null, expected struct ChatMessage"},
      {R"([false])", "invalid type: boolean `false`, expected struct ChatMessage"},
      {R"([7])", "invalid type: integer `7`, expected struct ChatMessage"},
      {R"(["a\"b\n"])", R"(invalid type: string "a\"b\n", expected struct ChatMessage)"},
      {R"(["\u0001"])", R"(invalid type: string "\u{1}", expected struct ChatMessage)"},
      // The first bad element ends the reading.
      {R"([{"role":"u","content":"c"},5,{}])", "invalid type: integer `5`, expected struct ChatMessage"},
  };
  for (const auto& [input, reason] : cases) {
    try {
      read_messages(Json::parse(input));
      // Records the failure and goes on, so one accepted input does not hide the remaining rows.
      ADD_FAILURE() << input << " was accepted";
    } catch (const shell::ArgReasonError& e) {
      EXPECT_STREQ(e.what(), reason) << input;
    }
  }
}

// The non-ASCII letter stays as UTF-8 while quotes and the newline are escaped. The last count is
// the largest 32-bit value and must be printed unsigned.
TEST(LlmResultJson, FixedFieldOrderCompact) {
  EXPECT_EQ(
      to_json_text({"h\u00e9 \"q\"\n", 1, 2, 4294967295u}),
      "{\"text\":\"h\u00e9 \\\"q\\\"\\n\",\"prompt_tokens\":1,\"completion_tokens\":2,\"total_tokens\":4294967295}");
}

// Codes with a sentence of their own are mixed with neighbours that fall to their range: 430 to
// the general 4xx sentence, 505 and even 65535 to the server error, and 0, 100 and 302, all below
// 400, to the unexpected response.
TEST(ProviderStatusMessage, EveryRowForBothLabels) {
  const std::pair<std::uint16_t, const char*> cases[] = {
      {400, "{} rejected the request. Check model and parameters."},
      {401, "{} authentication failed. Check your API key."},
      {402, "{} requires payment. Check your account billing."},
      {403, "{} access denied. Your key may lack required permissions."},
      {404, "{} endpoint not found. The model may be unavailable."},
      {408, "{} request timed out."},
      {504, "{} request timed out."},
      {413, "{} rejected the request. Input may be too long."},
      {422, "{} could not process the request. Check parameters."},
      {429, "Rate limit exceeded for {}. Too many requests."},
      {500, "{} is experiencing issues. Try again shortly."},
      {503, "{} is experiencing issues. Try again shortly."},
      {405, "{} rejected the request."},
      {430, "{} rejected the request."},
      {499, "{} rejected the request."},
      {505, "{} encountered a server error."},
      {529, "{} encountered a server error."},
      {599, "{} encountered a server error."},
      {65535, "{} encountered a server error."},
      {100, "{} returned an unexpected response."},
      {302, "{} returned an unexpected response."},
      {0, "{} returned an unexpected response."},
  };
  for (const std::string label : {"LLM provider", "Evaluation service"}) {
    for (const auto& [status, pattern] : cases) {
      std::string expected = pattern;
      // Each pattern holds one placeholder, two characters long, in different places, so the label
      // is put in by position.
      expected.replace(expected.find("{}"), 2, label);
      EXPECT_EQ(provider_status_message(status, label), expected) << status;
    }
  }
}

// A step that does not fit the value, or a value of the wrong type, gives "" or 0 and no
// exception, so an odd answer from a provider still yields a result.
TEST(AnswerReading, PathsAndCounts) {
  const Json a = Json::parse(R"({"c":[{"t":"x","n":12}],"u":{"big":4294967297,"wrap":4294967296,"f":12.0,
      "neg":-3,"s":"12","huge":18446744073709551616,"max":18446744073709551615,"t":12.5}})");
  EXPECT_EQ(read_text(a, {"c", kFirst, "t"}), "x");
  EXPECT_EQ(read_text(a, {"c", kFirst, "n"}), "");
  EXPECT_EQ(read_text(a, {"c", "t"}), "");          // member step on an array
  EXPECT_EQ(read_text(a, {"u", kFirst, "t"}), "");  // first-element step on an object
  EXPECT_EQ(read_text(Json::parse("[]"), {kFirst}), "");
  EXPECT_EQ(read_count(a, {"c", kFirst, "n"}), 12u);
  // Counts keep the low 32 bits: 4294967297 is 2^32 + 1 and gives 1, 2^32 gives 0, and 2^64 - 1
  // gives 4294967295.
  EXPECT_EQ(read_count(a, {"u", "big"}), 1u);
  EXPECT_EQ(read_count(a, {"u", "wrap"}), 0u);
  EXPECT_EQ(read_count(a, {"u", "max"}), 4294967295u);
  // Only non-negative whole numbers count. 12.0 is a floating-point value and gives 0, as does
  // "huge", which is 2^64 and no longer fits a 64-bit integer.
  for (const char* zero : {"f", "neg", "s", "huge", "t", "absent"}) EXPECT_EQ(read_count(a, {"u", zero}), 0u) << zero;
}
