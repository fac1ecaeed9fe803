#include <gtest/gtest.h>

#include "shell/json_text.hpp"

using shell::Json;

namespace {

std::string nested(std::size_t levels, char open, char close) {
  return std::string(levels, open) + std::string(levels, close);
}

std::string nested_objects(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
  return text + "1" + std::string(levels, '}');
}

}  // namespace

TEST(JsonTextReading, RefusesNestingPastTheLimitAndAnythingThatIsNotOneValue) {
  for (const std::string& text : {nested(128, '[', ']'), nested_objects(128), std::string(" {\"a\":[1,2]} \n")}) {
    auto read = shell::read_json_text(text);
    EXPECT_TRUE(read.value.has_value()) << text.substr(0, 20);
    EXPECT_EQ(*read.value, Json::parse(text));
  }
  for (const std::string& text :
       {nested(129, '[', ']'), nested_objects(129), std::string(100000, '['), "[" + nested_objects(200) + "]"}) {
    auto read = shell::read_json_text(text);
    EXPECT_FALSE(read.value.has_value());
    EXPECT_TRUE(read.too_deep);
    EXPECT_EQ(read.error, "nested deeper than 128 levels");
  }
  // The reason never quotes the text, which may hold a secret.
  for (const char* text : {"", "sk-secret", R"({"key":"sk-secret")", "[1] [2]", "\"\xFF\""}) {
    auto read = shell::read_json_text(text);
    EXPECT_FALSE(read.value.has_value()) << text;
    EXPECT_FALSE(read.too_deep);
    EXPECT_EQ(read.error, "not JSON");
  }
}

TEST(JsonTextReading, HalfASurrogatePairReadsAsTheReplacementCharacter) {
  // JSON text as the page's JSON.stringify writes it, and the string read from it.
  const std::pair<std::string, std::string> cases[] = {
      {R"("a\ud83db")", "a\uFFFDb"},                        // lone high
      {R"("a\ude00b")", "a\uFFFDb"},                        // lone low
      {R"("\ud83d")", "\uFFFD"},                            // high at the end
      {R"("\uDE00\uD83D")", "\uFFFD\uFFFD"},                // reversed pair, upper-case digits
      {R"("\ud83d\ud83d\ude00")", "\uFFFD\U0001F600"},      // a high before a whole pair
      {R"("\ud83d\ude00\ude00")", "\U0001F600\uFFFD"},      // a low after a whole pair
      {R"("\ud83d\n\ude00")", "\uFFFD\n\uFFFD"},             // split by another escape
      {R"("\\ud83d")", "\\ud83d"},                          // an escaped backslash, then text
      {R"("\\\ud83d")", "\\\uFFFD"},                      // an escaped backslash, then half a pair
      {R"("\ud7ff\ue000 \u00e9")", "\uD7FF\uE000 \u00E9"},  // neighbours of the range stay
  };
  for (const auto& [text, expected] : cases) {
    auto read = shell::read_json_text(text);
    ASSERT_TRUE(read.value.has_value()) << text;
    EXPECT_EQ(read.value->get<std::string>(), expected) << text;
  }
  // In keys and deep inside, and then back out as well-formed text.
  auto read = shell::read_json_text(R"({"k\udc00":["x\ud800"]})");
  ASSERT_TRUE(read.value.has_value());
  EXPECT_EQ(shell::write_json_text(*read.value), "{\"k\uFFFD\":[\"x\uFFFD\"]}");
  // Still no JSON: the escape cut short, and a backslash outside a string.
  for (const char* text : {R"("\ud83)", R"("\ud83d)", R"(\ud83d)"}) {
    EXPECT_FALSE(shell::read_json_text(text).value.has_value()) << text;
  }
}

TEST(JsonTextWriting, SameBytesAsTheLibrarysLenientDump) {
  std::string every_byte;
  for (int c = 1; c < 256; ++c) every_byte.push_back(static_cast<char>(c));
  const std::string strings[] = {
      "",
      "plain",
      std::string("nul \0 inside", 12),
      "quote \" backslash \\ slash / controls \b\f\n\r\t\x01\x1f\x7f",
      "é ü 中 😀 \u2028",
      every_byte,                    // invalid UTF-8 from 0x80 on
      "\xC0\xAF overlong",           // overlong
      "\xED\xA0\x80 surrogate",      // encoded surrogate
      "\xF4\x90\x80\x80 too large",  // beyond U+10FFFF
      "cut \xE2\x82",                // truncated sequence
  };
  for (const auto& s : strings) {
    const Json v = {{"k", s}, {s, Json::array({s, 1})}};
    EXPECT_EQ(shell::write_json_text(v), v.dump(-1, ' ', false, Json::error_handler_t::replace)) << s;
  }
  const Json mixed =
      Json::parse(R"({"b":[1,-2,3.5,1e300,-0.0,18446744073709551615,true,false,null,{},[]],"a":{"z":"y"}})");
  EXPECT_EQ(shell::write_json_text(mixed), mixed.dump());
}
