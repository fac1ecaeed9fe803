/*
 * Keeps one session configuration under a fixed key of a store file, and writes exports from plain
 * text or base64. The store is looked up anew for each load or save, and both export commands end
 * in the same whole-file replacement.
 */
#include "desktop/desktop_commands.hpp"

#include <string_view>

#include "desktop/base64.hpp"
#include "shell/files.hpp"
#include "shell/store.hpp"

namespace pw {
namespace {

constexpr const char* kStoreFile = "session-config.json";
constexpr const char* kConfigKey = "config";
// Settings of the evaluation gate that must never persist between runs.
constexpr const char* kNeverStored[] = {"veskEndpoint", "bypassVeskGate", "mpgBlocking"};

std::shared_ptr<shell::Store> open_config_store(shell::App& app) {
  auto service = app.try_state<shell::StoreService>();
  // The store service must be managed by the app before either configuration command runs;
  // otherwise both fail with this error.
  if (!service) throw shell::CommandError("unknown path");
  return service->open(kStoreFile);
}

// Exports never leave the user's earlier file cut off or a partial new one.
void write_whole_file(const std::string& path, std::string_view bytes, const char* sentence) {
  try {
    shell::replace_file(path, bytes);
  } catch (const shell::CommandError& e) {
    // The sentence tells the user which kind of export failed, with the cause after it.
    throw shell::CommandError(std::string(sentence) + e.what());
  }
}

}  // namespace

shell::Json load_session_config(shell::App& app) { return open_config_store(app)->get(kConfigKey).value_or(nullptr); }

void save_session_config(shell::App& app, const shell::Json& config) {
  shell::Json value = config;
  // A value that is not an object has no keys to drop and is stored as given.
  if (value.is_object())
    for (const char* key : kNeverStored) value.erase(key);
  auto store = open_config_store(app);
  store->set(kConfigKey, std::move(value));
  store->save();
}

void write_export_file(const std::string& path, const std::string& content) {
  write_whole_file(path, content, "Failed to write export file: ");
}

void write_export_binary(const std::string& path, const std::string& base64_content) {
  std::string bytes;
  try {
    // Decoding finishes before the target is touched, so bad base64 leaves an earlier export as it
    // was.
    bytes = decode_base64_strict(base64_content);
  } catch (const Base64Error& e) {
    throw shell::CommandError(std::string("Failed to decode base64: ") + e.what());
  }
  write_whole_file(path, bytes, "Failed to write binary export file: ");
}

}  // namespace pw
