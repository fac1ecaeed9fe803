// Reading a page message without decoding it: a tree of views into the text,
// in which every string stands exactly as write_json_text would write it, so
// that a long string can be copied into an outgoing body as it is. The reader
// vouches only for plain text (what the page's JSON.stringify writes); for
// anything else it answers none and the caller reads the text as JSON instead,
// with that reader's limits and messages.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json_text.hpp"

namespace shell {

struct RawJson {
  enum class Kind { Null, Boolean, Number, String, Array, Object };
  Kind kind = Kind::Null;
  // A scalar's text as written; a string with its quotes (its escapes those of
  // write_json_text). An array's or object's opening bracket.
  std::string_view text;
  std::vector<std::string_view> keys;  // an object's keys (none holds an escape), in order, each once
  std::vector<RawJson> items;          // array elements, or the values of `keys`

  bool is_string() const { return kind == Kind::String; }
  // An object's value for the key, else nullptr.
  const RawJson* find(std::string_view key) const;
  // A string's value, decoded.
  std::string string_value() const;
};

// A JSON text read as RawJson; owns the text that the views point into.
struct RawDocument {
  std::string text;  // with room after it for the reader's wide loads
  RawJson root;
};

// None unless the text is one JSON array or object nested at most
// kMaxJsonDepth levels, whose strings all stand as write_json_text writes them,
// whose keys hold no escape and appear once per object, and whose numbers are
// plain (no exponent, at most 20 characters). Whatever it accepts,
// read_json_text accepts as the same value.
std::unique_ptr<const RawDocument> read_raw_json(std::string_view text);

// One message of the page read as RawJson: an object with the string `cmd`
// and the object `args` and no other member.
struct RawInvocation {
  std::string name;
  std::shared_ptr<const RawDocument> document;
  const RawJson& args() const { return *document->root.find("args"); }
};
std::optional<RawInvocation> read_raw_invocation(std::string_view text);

// The command name of a message that begins {"cmd":"<name>" with a name
// without escapes (as the page writes it); none otherwise. Nothing else is read.
std::optional<std::string_view> leading_command(std::string_view text);

// A RawJson as the JSON value that read_json_text would give for its text.
Json to_json(const RawJson& value);

}  // namespace shell
