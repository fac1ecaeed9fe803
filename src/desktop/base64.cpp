/*
 * Checks the whole text first, in the order symbols, length, padding, unused bits, then decodes
 * through a table built at compile time. The decoding loop therefore needs no checks, and text
 * with several faults reports the first in that order.
 */
#include "desktop/base64.hpp"

#include <array>
#include <cstdint>

namespace pw {
namespace {

constexpr int kPad = -2;
constexpr int kBad = -1;

constexpr std::array<int, 256> make_table() {
  std::array<int, 256> t{};
  // Zero is the value of "A", so unlisted bytes need a mark of their own.
  for (auto& v : t) v = kBad;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  t['='] = kPad;
  return t;
}
constexpr auto kTable = make_table();

[[noreturn]] void fail_at(const char* what, unsigned char byte, size_t offset) {
  throw Base64Error(std::string(what) + " " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

}  // namespace

std::string decode_base64_strict(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (kTable[static_cast<unsigned char>(text[i])] == kBad) fail_at("Invalid symbol", text[i], i);
  if (text.size() % 4 != 0) throw Base64Error("Invalid input length.");

  size_t data_len = text.find('=');
  if (data_len == std::string_view::npos) data_len = text.size();
  const size_t pad = text.size() - data_len;
  // Refuses "A===" for its three signs and "AB=C" for the symbol after the first one.
  if (pad > 2 || text.find_first_not_of('=', data_len) != std::string_view::npos) throw Base64Error("Invalid padding.");

  // One "=" leaves 2 unused bits in the last symbol, two leave 4.
  if (pad > 0) {
    const size_t last = data_len - 1;
    // In "QQ==" the last Q is 16, whose low 4 bits are zero; "QR==" ends in 17 and fails at offset
    // 1.
    const int unused_mask = pad == 1 ? 0x3 : 0xF;
    if (kTable[static_cast<unsigned char>(text[last])] & unused_mask) fail_at("Invalid last symbol", text[last], last);
  }

  std::string out;
  out.reserve(data_len / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data_len; ++i) {
    acc = (acc << 6) | static_cast<uint32_t>(kTable[static_cast<unsigned char>(text[i])]);
    bits += 6;
    // For "TWFu", T and W give 12 bits: the top 8 are 77, "M", and 4 wait for the next symbol.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace pw
