// Where the web view keeps its data, and the cache purge run at every start.
#pragma once

#include <filesystem>

namespace pw {

// Folders for the web view, all under <local data>/EBWebView.
struct WebViewFolders {
  std::filesystem::path data;          // website data: WebKit's base data directory
  std::filesystem::path cache;         // WebKit's base cache directory (HTTP and DOM caches)
  std::filesystem::path shader_cache;  // for MESA_SHADER_CACHE_DIR
};
WebViewFolders webview_folders(const std::filesystem::path& local_data_dir);

// Deletes the cache folders under EBWebView; failures are ignored.
void purge_webview_caches(const std::filesystem::path& local_data_dir);

}  // namespace pw
