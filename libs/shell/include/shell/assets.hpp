// The embedded UI: brotli-compressed files compiled into the program, and the
// resolution of a web view request against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

struct AssetEntry {
  std::string_view key;  // "/index.html", "/assets/index-XXXX.js", ...
  const std::uint8_t* data;
  std::size_t size;
};

struct AssetTable {
  const AssetEntry* entries = nullptr;
  std::size_t count = 0;

  // The plain bytes of an exact key; a decoding failure counts as missing.
  std::optional<std::string> get(std::string_view key) const;
};

struct AssetResponse {
  int status = 200;
  std::string body;
  std::string content_type;
};

// Answers one request URL of the private origin (origin like "app://localhost").
AssetResponse resolve_asset_request(const AssetTable& table, std::string_view url, std::string_view origin);

// Exposed for tests.
std::string percent_decode_lossy(std::string_view s);
std::string content_type_for(std::string_view requested_path, std::string_view bytes);

}  // namespace shell
