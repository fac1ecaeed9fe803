#include <filesystem>

#include "providers/provider_commands.hpp"
#include "shell/store.hpp"

namespace pw::providers {

using shell::CommandError;

void migrate_legacy_key_file(shell::App& app) {
  static const std::string kName = "api-keys.json";
  try {
    auto service = app.try_state<shell::StoreService>();
    if (!service) return;
    std::shared_ptr<shell::Store> legacy;
    try {
      legacy = service->open(kName);
    } catch (const std::exception&) {
      return;
    }
    std::vector<std::string> copied;
    bool some_failed = false;
    for (auto id_view : PROVIDER_IDS) {
      const std::string id(id_view);
      auto value = legacy->get(id);
      if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) continue;
      try {
        store_provider_key(id, value->get<std::string>());
        copied.push_back(id);
      } catch (const CommandError&) {
        some_failed = true;
      }
    }
    if (!copied.empty()) {
      // A key whose copy failed stays in the file for the next start; only a
      // complete migration clears every provider member and removes the file.
      if (some_failed) {
        for (const auto& id : copied) legacy->remove(id);
      } else {
        for (auto id : PROVIDER_IDS) legacy->remove(std::string(id));
      }
      try {
        legacy->save();
      } catch (const std::exception&) {
      }
      if (!some_failed) {
        std::error_code ignored;
        std::filesystem::remove(legacy->path(), ignored);
      }
    }
    service->close(kName);
  } catch (const std::exception&) {
    // The migration never stops the start-up.
  }
}

}  // namespace pw::providers
