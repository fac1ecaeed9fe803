// A key-value store file as the user's disk may hold it: opened, every key read
// (as the commands read them), then written back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/store.hpp"

namespace {

std::filesystem::path file_path() {
  static const std::filesystem::path dir = [] {
    // In memory where there is such a folder: every save syncs its file.
    std::error_code ec;
    const auto base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                    : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "pw-store-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) __builtin_trap();
    return std::filesystem::path(tmpl);
  }();
  static const bool cleanup = [] {
    return std::atexit([] {
             std::error_code ec;
             std::filesystem::remove_all(dir, ec);
           }) == 0;
  }();
  (void)cleanup;
  return dir / "store.json";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = file_path();
  // Unreadable files of earlier inputs were moved aside; start from an empty folder.
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) std::filesystem::remove(entry);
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
