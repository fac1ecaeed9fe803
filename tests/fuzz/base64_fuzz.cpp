// Strict base64 decoding of the page's binary exports.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "desktop/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto bytes = pw::decode_base64_strict(text);
    // Accepted text is whole quads, each giving at most three bytes.
    if (size % 4 != 0 || bytes.size() > size / 4 * 3) __builtin_trap();
  } catch (const pw::Base64Error&) {
  }
  return 0;
}
