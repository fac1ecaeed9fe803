// Key-value store files: one JSON object per file in the application data folder.
// The file is read once, when a run first opens it; after that the in-memory map
// is the truth and every save rewrites the whole file.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/files.hpp"

namespace shell {

// Pretty-printed with two spaces, keys in byte order, UTF-8 kept as UTF-8,
// no newline after the last brace.
std::string store_file_text(const Json& object);

class Store {
 public:
  // Reads the file; a missing file or one that is not a JSON object opens empty.
  // A file that is there but cannot be read throws CommandError("Cannot read
  // <path>: <system's text>").
  explicit Store(std::filesystem::path path);

  std::optional<Json> get(const std::string& key) const;
  void set(const std::string& key, Json value);
  bool remove(const std::string& key);
  // Writes the whole map now; a file that did not read as a JSON object at open
  // is first moved aside to <name>.unreadable. Throws CommandError with the system's text.
  void save();
  const std::filesystem::path& path() const { return path_; }

  // False only for a file that was there but unreadable and that nothing has
  // changed since: the exit write then leaves it for the user to recover.
  bool worth_writing_at_exit() const;

 private:
  std::filesystem::path path_;
  mutable std::mutex mu_;
  Json map_ = Json::object();
  bool touched_ = false;
  bool unreadable_at_open_ = false;
};

// The registry of open stores, one per file name and run.
class StoreService {
 public:
  explicit StoreService(std::filesystem::path data_dir);

  // Opens at first use in the run and shares it afterwards.
  // Throws CommandError("unknown path") when the data folder is not known, and
  // the store's open error for a file that cannot be read (nothing is registered).
  std::shared_ptr<Store> open(const std::string& name);
  // Forgets the store, so the exit write skips it.
  void close(const std::string& name);
  // The exit write: every store still open. Failures are reported on standard error.
  void save_all();

 private:
  std::filesystem::path dir_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Store>> open_;
};

}  // namespace shell
