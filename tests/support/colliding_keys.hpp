// Object keys that a page could craft against an unseeded hash: distinct
// 16-byte printable keys (no quote or backslash) that all share one value of
// libstdc++'s std::hash<std::string_view> (64-bit murmur with a fixed seed).
// The first 8 bytes are chosen; the last 8 are solved by running the hash's
// mixing backwards, and kept when they come out printable.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace test_support {

namespace colliding_detail {

constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995ull;
constexpr std::uint64_t kSeed = 0xc70f6907ull;

constexpr std::uint64_t inverse(std::uint64_t odd) {
  std::uint64_t x = odd;  // Newton's iteration doubles the correct low bits each step
  for (int i = 0; i < 6; ++i) x *= 2 - odd * x;
  return x;
}

constexpr std::uint64_t shift_mix(std::uint64_t v) { return v ^ (v >> 47); }  // its own inverse
constexpr std::uint64_t block(std::uint64_t b) { return shift_mix(b * kMul) * kMul; }
constexpr std::uint64_t unblock(std::uint64_t d) { return shift_mix(d * inverse(kMul)) * inverse(kMul); }

// The state after the first 8-byte block of a 16-byte key, and after both;
// equal states after both give equal hashes.
inline std::uint64_t after_first(std::uint64_t first) { return ((kSeed ^ (16 * kMul)) ^ block(first)) * kMul; }
inline std::uint64_t after_both(std::uint64_t first, std::uint64_t second) {
  return (after_first(first) ^ block(second)) * kMul;
}

inline bool printable(std::uint64_t bytes) {
  for (int i = 0; i < 8; ++i) {
    const auto c = static_cast<unsigned char>(bytes >> (8 * i));
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  }
  return true;
}

inline std::uint64_t load(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace colliding_detail

inline std::vector<std::string> colliding_keys(std::size_t n) {
  using namespace colliding_detail;
  static_assert(kMul * inverse(kMul) == 1);
  std::vector<std::string> keys;
  keys.reserve(n);
  const std::uint64_t target = after_both(load("collide!"), load("collide!"));
  char first[9] = "aaaaaaaa";
  while (keys.size() < n) {
    // The next first half: an odometer over the letters a-z.
    for (int i = 7; i >= 0 && ++first[i] > 'z'; --i) first[i] = 'a';
    const std::uint64_t a = load(first);
    // after_both(a, b) == target: solve block(b) from the state before the last multiply.
    const std::uint64_t b = unblock(after_first(a) ^ (target * inverse(kMul)));
    if (!printable(b)) continue;
    std::string key(first, 8);
    key.append(reinterpret_cast<const char*>(&b), 8);
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace test_support
