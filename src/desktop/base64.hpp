// Strict standard base64: the standard alphabet, "=" padding required, no
// blanks or line breaks, unused low bits of the last symbol zero.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace pw {

// what() is the reason, e.g. "Invalid symbol 32, offset 4."
struct Base64Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string decode_base64_strict(std::string_view text);

}  // namespace pw
