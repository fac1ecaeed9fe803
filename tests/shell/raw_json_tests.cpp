#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/raw_json.hpp"
#include "support/colliding_keys.hpp"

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
// at this size holds the event loop for seconds), and keys crafted to share one
// hash value are read as any others.
TEST(RawJson, RepeatedKeysAmongMany) {
  const auto object = [](const std::vector<std::string>& keys, std::optional<std::size_t> again) {
    std::string text = "{";
    for (std::size_t i = 0; i < keys.size(); ++i) text += "\"" + keys[i] + "\":" + std::to_string(i) + ",";
    if (again) text += "\"" + keys[*again] + "\":null,";
    text.back() = '}';
    return text;
  };
  const auto numbered = [](std::size_t n) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) {
      std::string digits = std::to_string(i);
      keys.push_back("key" + std::string(6 - digits.size(), '0') + digits);
    }
    return keys;
  };
  // Enough to show the result; the benchmark times 40,000 of them.
  const auto colliding = test_support::colliding_keys(4000);
#ifdef __GLIBCXX__
  const std::hash<std::string_view> hash;
  for (const auto& k : colliding) ASSERT_EQ(hash(k), hash(colliding[0])) << "the fixture's keys collide";
#endif
  // 15 and 16 keys, each with one again, stand on either side of where the reader changes method.
  for (const auto& [name, keys] : {std::pair{"2", numbered(2)},
                                   {"15", numbered(15)},
                                   {"16", numbered(16)},
                                   {"17", numbered(17)},
                                   {"40000", numbered(40000)},
                                   {"4000 colliding", colliding}}) {
    const std::string distinct = object(keys, std::nullopt);
    auto raw = shell::read_raw_json(distinct);
    ASSERT_TRUE(raw) << name;
    EXPECT_EQ(shell::to_json(raw->root), *shell::read_json_text(distinct).value) << name;
    for (std::size_t again : {std::size_t{0}, keys.size() / 2, keys.size() - 1})
      EXPECT_FALSE(shell::read_raw_json(object(keys, again))) << name << " keys, again " << again;
  }
}
