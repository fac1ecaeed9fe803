/*
 * Builds the web view's folder paths under one root and removes the folders listed above. The
 * purge covers the cache and shader folders that webview_folders returns, while the profile folder
 * itself stays.
 */
#include "desktop/webview_cache.hpp"

#include <system_error>

namespace pw {
namespace {

constexpr const char* kRoot = "EBWebView";
constexpr const char* kProfile = "Default";
// "Cache" also holds WebKit's HTTP cache (WebKitCache), CacheStorage and
// application caches; "serviceworkers" is WebKit's registration store.
constexpr const char* kRootCaches[] = {"GrShaderCache", "ShaderCache", "GraphiteDawnCache", "GPUCache", "Crashpad"};
constexpr const char* kProfileCaches[] = {"Code Cache", "Cache",          "DawnGraphiteCache", "DawnWebGPUCache",
                                          "GPUCache",   "Service Worker", "serviceworkers"};

void remove_if_present(const std::filesystem::path& p) {
  std::error_code ec;
  // symlink_status does not follow links, so remove_all deletes a symbolic link itself and leaves
  // its target alone. A missing path or a failed look-up ends here.
  if (std::filesystem::symlink_status(p, ec).type() == std::filesystem::file_type::not_found || ec) return;
  std::filesystem::remove_all(p, ec);
}

}  // namespace

WebViewFolders webview_folders(const std::filesystem::path& local_data_dir) {
  const auto root = local_data_dir / kRoot;
  return {root / kProfile, root / kProfile / "Cache", root / "ShaderCache"};
}

void purge_webview_caches(const std::filesystem::path& local_data_dir) {
  // An empty base would make root relative, and the purge would then delete below the working
  // directory.
  if (local_data_dir.empty()) return;
  const auto root = local_data_dir / kRoot;
  for (const char* name : kRootCaches) remove_if_present(root / name);
  for (const char* name : kProfileCaches) remove_if_present(root / kProfile / name);
}

}  // namespace pw
