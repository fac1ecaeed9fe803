/*
 * Feeds tables of JSON bodies to the two response readers and checks which ones they take, then
 * checks how a status code is turned into text. Both readers accept an object with named fields or
 * an array with the fields by position, and both report a refused body as a RecordError. Each
 * table row carries its expected result, and the body is streamed into the assertion so that a
 * failing row can be told from its neighbours.
 */
#include <gtest/gtest.h>

#include <optional>

#include "kx_auth_gate/validator.hpp"

namespace {

using kx_auth_gate::read_terminate_response;
using kx_auth_gate::read_valid_response;
using kx_auth_gate::RecordError;

TEST(ValidResponseReader, AcceptsAndRejects) {
  struct Case {
    const char* body;
    bool ok;
  };
  // Unlisted keys may hold any value or repeat, but a listed key may appear once, must match in
  // case and must hold a string. An array needs exactly two strings, and after the value nothing
  // but JSON whitespace may follow.
  const Case cases[] = {
      {R"({"user_id":"u","expires_at":"e"})", true},
      {" \t\r\n{\"expires_at\":\"e\",\"user_id\":\"u\"} \n", true},
      {R"({"user_id":"u","expires_at":"e","extra":{"user_id":1,"x":[1,2]},"n":null})", true},
      {R"({"user_id":"u","expires_at":"e","extra":1,"extra":2})", true},  // unlisted repeats are skipped
      {R"(["u","e"])", true},
      {R"({"user_id":"u"})", false},
      {R"({"user_id":null,"expires_at":"e"})", false},
      {R"({"user_id":"u","expires_at":5})", false},
      {R"({"user_id":"u","user_id":"v","expires_at":"e"})", false},
      {R"({"User_Id":"u","expires_at":"e"})", false},
      {"", false},
      {"   ", false},
      {R"({"user_id":"u","expires_at":"e"} x)", false},
      {R"({"user_id":"u","expires_at":"e"}{})", false},
      {R"(["u"])", false},
      {R"(["u","e","f"])", false},
      {R"(["u",1])", false},
      {R"("u")", false},
      {"null", false},
      {"{\"user_id\":\"u\",\"expires_at\":\"e\"}\f", false},  // form feed is not JSON whitespace
  };
  for (const auto& c : cases) {
    if (c.ok) {
      EXPECT_NO_THROW(read_valid_response(c.body)) << c.body;
    } else {
      EXPECT_THROW(read_valid_response(c.body), RecordError) << c.body;
    }
  }
  // Array elements are taken by position: user_id first, then expires_at.
  auto r = read_valid_response(R"(["abc","2030"])");
  EXPECT_EQ(r.user_id, "abc");
  EXPECT_EQ(r.expires_at, "2030");
}

TEST(TerminateResponseReader, AcceptsAndRejects) {
  struct Case {
    const char* body;
    std::optional<bool> terminated;  // none: a read error
    std::optional<std::string> reason;
  };
  // In an object, reason may be absent or null and both read as nullopt. The array form has no
  // optional tail: [true,null] is read while [true] fails. A repeated reason is refused even when
  // both values are null.
  const Case cases[] = {
      {R"({"terminated":true})", true, std::nullopt},
      {R"({"terminated":false,"reason":"no_sid_in_token"})", false, "no_sid_in_token"},
      {R"({"terminated":false,"reason":null})", false, std::nullopt},
      {R"({"reason":"x","terminated":true,"other":[{}]})", true, "x"},
      {R"([true,null])", true, std::nullopt},
      {R"([false,"r"])", false, "r"},
      {R"([true])", std::nullopt, std::nullopt},
      {R"({})", std::nullopt, std::nullopt},
      {R"({"terminated":"true"})", std::nullopt, std::nullopt},
      {R"({"terminated":1})", std::nullopt, std::nullopt},
      {R"({"terminated":true,"reason":7})", std::nullopt, std::nullopt},
      {R"({"terminated":true,"terminated":true})", std::nullopt, std::nullopt},
      {R"({"terminated":true,"reason":null,"reason":null})", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // An empty `terminated` marks a row that must throw, so there is no record to compare
    // afterwards.
    if (!c.terminated) {
      EXPECT_THROW(read_terminate_response(c.body), RecordError) << c.body;
      continue;
    }
    auto r = read_terminate_response(c.body);
    EXPECT_EQ(r.terminated, *c.terminated) << c.body;
    EXPECT_EQ(r.reason, c.reason) << c.body;
  }
}

TEST(RecordReaders, RefuseNestingBeyondTheFixedDepth) {
  // The outer object is the first level, so levels - 1 arrays go inside it: nested(128) holds 127
  // pairs of brackets. `levels` must be at least 1, as the subtraction is unsigned.
  const auto nested = [](std::size_t levels) {
    return R"({"user_id":"u","expires_at":"e","extra":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') +
           "}";
  };
  EXPECT_NO_THROW(read_valid_response(nested(128)));
  // 129 is the first depth refused. The last body never closes its brackets, so the depth error
  // has to come before a syntax error.
  for (const std::string& body : {nested(129), nested(60000), std::string(200000, '[')}) {
    try {
      read_valid_response(body);
      FAIL() << "accepted " << body.size() << " bytes";
    } catch (const RecordError& e) {
      EXPECT_STREQ(e.what(), "error decoding response body: nested deeper than 128 levels");
    }
    EXPECT_THROW(read_terminate_response(body), RecordError);
  }
}

TEST(StatusWithReason, StandardPhraseOrUnknown) {
  EXPECT_EQ(kx_auth_gate::status_with_reason(401), "401 Unauthorized");
  EXPECT_EQ(kx_auth_gate::status_with_reason(500), "500 Internal Server Error");
  EXPECT_EQ(kx_auth_gate::status_with_reason(302), "302 Found");
  EXPECT_EQ(kx_auth_gate::status_with_reason(599), "599 <unknown status code>");
}

}  // namespace
