#include <gtest/gtest.h>

#include "shell/raw_json.hpp"

using shell::Json;

namespace {

// Every string of the tree stands as the writer would write its value.
bool strings_as_written(const shell::RawJson& v) {
  if (v.is_string() && v.text != shell::write_json_text(Json(v.string_value()))) return false;
  for (const auto& item : v.items)
    if (!strings_as_written(item)) return false;
  return true;
}

}  // namespace

TEST(RawJson, ReadsWhatThePageWritesAsTheJsonReaderDoes) {
  // What JSON.stringify writes: every escape in its one written form, UTF-8 kept.
  const Json page = {{"a", "quote \" backslash \\ slash / \b\f\n\r\t \x01\x1f\x7f é 中 😀 \u2028"},
                     {"n", {0, -1, 12.5, -0.25, 18446744073709551615ull, true, false, nullptr}},
                     {"deep", {{{"x", Json::array()}}, Json::object()}},
                     {"", ""}};
  std::string deepest = std::string(127, '[') + "1" + std::string(127, ']');
  for (const std::string& text :
       {page.dump(), std::string(" [1, \"a\" ,{ \"k\" : null } ]\n"), "{\"a\":" + deepest + "}"}) {
    auto raw = shell::read_raw_json(text);
    ASSERT_TRUE(raw) << text.substr(0, 40);
    EXPECT_EQ(shell::to_json(raw->root), *shell::read_json_text(text).value) << text.substr(0, 40);
    EXPECT_TRUE(strings_as_written(raw->root)) << text.substr(0, 40);
  }
}

TEST(RawJson, DeclinesWhatItCannotVouchFor) {
  const std::string cases[] = {// Not JSON, or more than one value.
                               "", "[", "[1,]", R"({"a" 1})", R"({"a":"":1}})", R"({"a":1:2})", R"([1:2])",
                               R"({"a":1,})", "[1] [2]", "[1] x", "[tru]", "[nul]", "[01]", "[1.]", "[-]", "\"text\"",
                               "12", "[\"\xFF\"]", "[\"a\x01\"]", "[\"\\x\"]", "[\"\\u12\"]",
                               // JSON, but written otherwise than the writer writes it.
                               R"(["\/"])", R"(["\u0041"])", R"(["\u000a"])", R"(["\u001F"])", R"(["\ud83d\ude00"])",
                               R"(["\ud800"])", "[1e3]", "[123456789012345678901]", R"({"k\u0065y":1})",
                               R"({"a":1,"a":2})", "\xEF\xBB\xBF[1]",
                               // Nested past the JSON reader's limit.
                               std::string(129, '[') + std::string(129, ']')};
  for (const auto& text : cases) EXPECT_FALSE(shell::read_raw_json(text)) << text;
}

TEST(RawJson, InvocationsAndTheirLeadingCommand) {
  auto inv = shell::read_raw_invocation(R"({"cmd":"call_x","args":{"m":"\"a\"\n"}})");
  ASSERT_TRUE(inv);
  EXPECT_EQ(inv->name, "call_x");
  EXPECT_EQ(inv->args().find("m")->text, R"("\"a\"\n")");
  EXPECT_EQ(inv->args().find("m")->string_value(), "\"a\"\n");
  for (const char* text :
       {R"({"cmd":"x"})", R"({"cmd":"x","args":[]})", R"({"cmd":1,"args":{}})", R"({"cmd":"x","args":{},"more":1})"})
    EXPECT_FALSE(shell::read_raw_invocation(text)) << text;

  EXPECT_EQ(shell::leading_command(R"({"cmd":"call_openai","args":{}})"), "call_openai");
  for (const char* text : {R"({ "cmd":"x"})", R"({"cmd":"a\"b"})", R"({"cmd":"open)", R"({"args":{},"cmd":"x"})"})
    EXPECT_EQ(shell::leading_command(text), std::nullopt) << text;
}

// An object of the page may have tens of thousands of keys; a repeated one is
// still found wherever it stands, without comparing every pair of keys (which
// at this size holds the event loop for seconds).
TEST(RawJson, RepeatedKeysAmongMany) {
  const auto object = [](std::size_t keys, std::optional<std::size_t> again) {
    const auto key = [](std::size_t i) {
      std::string digits = std::to_string(i);
      return "\"key" + std::string(6 - digits.size(), '0') + digits + "\":";
    };
    std::string text = "{";
    for (std::size_t i = 0; i < keys; ++i) text += key(i) + std::to_string(i) + ",";
    if (again) text += key(*again) + "null,";
    text.back() = '}';
    return text;
  };
  for (std::size_t keys : {2, 16, 17, 40000}) {
    const std::string distinct = object(keys, std::nullopt);
    auto raw = shell::read_raw_json(distinct);
    ASSERT_TRUE(raw) << keys;
    EXPECT_EQ(shell::to_json(raw->root), *shell::read_json_text(distinct).value) << keys;
    for (std::size_t again : {std::size_t{0}, keys / 2, keys - 1})
      EXPECT_FALSE(shell::read_raw_json(object(keys, again))) << keys << " keys, again " << again;
  }
}
