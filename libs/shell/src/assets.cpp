/*
 * Serves the page's files from a table of Brotli-compressed entries held in memory.
 * resolve_asset_request turns a URL into a path, tries a few candidates for it, and falls back to
 * index.html, so an unknown path still gets a page. Each candidate is normalised to the table's
 * key form before get looks it up and decompresses it. The content type comes from the bytes where
 * they are recognised and otherwise from the extension of the requested path.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <vector>

#include "shell/ascii.hpp"

namespace shell {

// Scans the table in order and decompresses on each call, so nothing is cached. None means no such
// key, no decoder or damaged data; an asset that is merely empty gives an empty string.
std::optional<std::string> AssetTable::get(std::string_view key) const {
  for (std::size_t i = 0; i < count; ++i) {
    if (entries[i].key != key) continue;
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::string out;
    const std::uint8_t* next_in = entries[i].data;
    std::size_t avail_in = entries[i].size;
    BrotliDecoderResult res;
    do {
      std::uint8_t buf[65536];
      std::uint8_t* next_out = buf;
      std::size_t avail_out = sizeof buf;
      // The decoder advances next_in and avail_in itself, so the loop only supplies a fresh output
      // buffer. All input is there from the start; a request for more therefore means a truncated
      // entry, which ends the loop and fails the success check.
      res = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    } while (res == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    if (res != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

static int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces invalid UTF-8 sequences with U+FFFD.
static std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    // The lead byte's high bits give the length; 0 marks a byte that cannot start a character,
    // such as a stray continuation byte.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
    if (ok && len > 1) {
      // Keeps the payload bits of the lead byte: for length 3 the mask is 0xFF >> 4 = 0x0F.
      std::uint32_t cp = c & (0xFF >> (len + 1));
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      static const std::uint32_t min_cp[] = {0, 0, 0x80, 0x800, 0x10000};
      // Refuses overlong forms, surrogates and values past U+10FFFF. The bytes C0 AF would give
      // 0x2F, below the 0x80 that two bytes must reach, and come out as two replacement
      // characters.
      ok = cp >= min_cp[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips one byte only, so valid text right after a broken lead byte is kept.
      ++i;
    }
  }
  return out;
}

// Decodes in a single pass, so "%2541" gives "%41" and not "A"; an incomplete or non-hex escape
// stays as written. UTF-8 is checked only at the end because one character may be spread over
// several escapes, as in "%C3%A9".
std::string percent_decode_lossy(std::string_view s) {
  std::string raw;
  raw.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
      raw += static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
      i += 2;
    } else {
      raw += s[i];
    }
  }
  return utf8_lossy(raw);
}

// Gives each non-empty part one leading slash and takes both kinds of slash as separators:
// "a//b\c/" becomes "/a/b/c". Dot parts are not resolved, just compared as text.
static std::string to_key(std::string_view candidate) {
  std::string key;
  std::size_t start = 0;
  // Runs one step past the end so that the last part is added without a separator after it.
  for (std::size_t i = 0; i <= candidate.size(); ++i) {
    if (i == candidate.size() || candidate[i] == '/' || candidate[i] == '\\') {
      if (i > start) {
        key += '/';
        key.append(candidate.substr(start, i - start));
      }
      start = i + 1;
    }
  }
  return key;
}

static bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

static std::string sniff(std::string_view bytes) {
  auto starts = [&](std::string_view magic) { return bytes.substr(0, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("%PDF-")) return "application/pdf";
  if (starts("wOF2")) return "font/woff2";
  if (starts("wOFF")) return "font/woff";
  std::size_t i = 0;
  if (starts("\xEF\xBB\xBF")) i = 3;
  while (i < bytes.size() && is_ascii_space(bytes[i])) ++i;
  std::string head;
  // 16 characters are enough for the longest tag below, which has 14.
  for (std::size_t k = i; k < bytes.size() && head.size() < 16; ++k)
    head += ascii_lower(bytes[k]);
  for (std::string_view tag : {"<!doctype html", "<html", "<head", "<body", "<script", "<title", "<!--"})
    if (head.rfind(tag, 0) == 0) return "text/html";
  return {};
}

std::string content_type_for(std::string_view requested_path, std::string_view bytes) {
  // An SVG is left to its extension: one that opens with a comment would be sniffed as HTML.
  if (!ends_with(requested_path, ".svg")) {
    std::string sniffed = sniff(bytes);
    if (!sniffed.empty()) return sniffed;
  }
  auto slash = requested_path.rfind('/');
  // Looks for the dot in the last part only, so "v1.2/readme" counts as having no extension.
  std::string_view name = slash == std::string_view::npos ? requested_path : requested_path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string ext = ascii_lowercase(name.substr(dot + 1));
  static const std::pair<const char*, const char*> types[] = {{"js", "text/javascript"},
                                                              {"mjs", "text/javascript"},
                                                              {"css", "text/css"},
                                                              {"html", "text/html"},
                                                              {"htm", "text/html"},
                                                              {"json", "application/json"},
                                                              {"svg", "image/svg+xml"},
                                                              {"png", "image/png"},
                                                              {"ico", "image/vnd.microsoft.icon"},
                                                              {"woff2", "font/woff2"},
                                                              {"woff", "font/woff"},
                                                              {"txt", "text/plain"},
                                                              {"bin", "application/octet-stream"},
                                                              {"wasm", "application/wasm"}};
  for (auto& [e, t] : types)
    if (ext == e) return t;
  return "text/html";
}

AssetResponse resolve_asset_request(const AssetTable& table, std::string_view url, std::string_view origin) {
  std::string_view u = url;
  // Cut before decoding, so an escaped "%3F" remains part of the file name.
  if (auto cut = u.find_first_of("?#"); cut != std::string_view::npos) u = u.substr(0, cut);
  if (u.substr(0, origin.size()) == origin) u = u.substr(origin.size());
  if (!u.empty() && u.back() == '/') u.remove_suffix(1);
  std::string path = percent_decode_lossy(u);
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  std::optional<std::string> bytes;
  std::string hit;
  // For "docs" this tries "docs", "docs.html", "docs/index.html" and then the start page, and the
  // first hit wins.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    hit = to_key(candidate);
    if ((bytes = table.get(hit))) break;
  }
  AssetResponse res;
  if (!bytes) {
    res.status = 500;
    res.content_type = "text/plain";
    return res;
  }
  // Must come before the body, which may move the bytes away.
  res.content_type = content_type_for(path, *bytes);
  // HTML is repaired to valid UTF-8; other files go out byte for byte.
  res.body = ends_with(hit, ".html") ? utf8_lossy(*bytes) : std::move(*bytes);
  return res;
}

}  // namespace shell
