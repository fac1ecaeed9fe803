// A key-value store file as the user's disk may hold it: opened, every key read
// (as the commands read them), then written back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/store.hpp"

namespace {

std::filesystem::path file_path() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pw-store-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) __builtin_trap();
    return std::filesystem::path(tmpl);
  }();
  return dir / "store.json";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = file_path();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  shell::Store store(path);
  for (const char* key : {"config", "openai", "claude", ""}) (void)store.get(key);
  try {
    store.save();
  } catch (const shell::CommandError&) {
  }
  return 0;
}
