// Resolution of a web view request URL of the private origin against the
// embedded files (a small brotli table built once).
#include <brotli/encode.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"

namespace {

std::vector<std::uint8_t> compress(std::string_view text) {
  // The buffer starts at brotli's bound for the input length, and size carries that capacity into
  // the call and the real compressed length back out, so the resize has to come after it.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()))
    __builtin_trap();
  out.resize(size);
  return out;
}

const shell::AssetTable& table() {
  // The entries below hold bare pointers into these vectors, so the vectors are static and are
  // built before the entries that read their data and size.
  static const auto index = compress("<!doctype html><title>x</title>");
  static const auto script = compress("console.log(1)");
  static const auto spaced = compress("a file with a space");
  static const shell::AssetEntry entries[] = {
      {"/index.html", index.data(), index.size()},
      {"/assets/index-abc.js", script.data(), script.size()},
      {"/assets/a b.txt", spaced.data(), spaced.size()},
  };
  static const shell::AssetTable t{entries, std::size(entries)};
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const auto res = shell::resolve_asset_request(table(), url, "app://localhost");
  // Whatever the bytes of the URL, the answer must carry a status from 100 to 599; the trap turns
  // anything else into a crash the fuzzer reports.
  if (res.status < 100 || res.status > 599) __builtin_trap();
  return 0;
}
