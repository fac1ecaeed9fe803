/*
 * Tests the registration of the parleywick link scheme with the desktop and the clearing of web
 * view caches. The desktop entry is read back the way a launcher would do it, through
 * launcher_argv, and the list of default handlers is checked both as text and on disk, including
 * behind a symbolic link and when it cannot be read. The cache test builds a folder tree, purges
 * it and looks at what is left.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop/url_scheme.hpp"
#include "desktop/webview_cache.hpp"
#include "test_support.hpp"

namespace {

// The argv a desktop launcher builds from the entry: key-file unescaping, shell
// parsing of Exec, then "%%" as a literal percent sign.
std::vector<std::string> launcher_argv(const std::string& entry) {
  GKeyFile* kf = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_data(kf, entry.c_str(), entry.size(), G_KEY_FILE_NONE, nullptr));
  gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
  gint argc = 0;
  gchar** argv = nullptr;
  // One level of escaping has gone in the key-file read above; the shell parsing here takes off
  // the other.
  EXPECT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
  std::vector<std::string> out;
  for (gint i = 0; i < argc; ++i) {
    std::string a = argv[i];
    // Each pair loses one sign and the search moves past the one that stays, so %%%% becomes %%
    // and not %, and a lone %u is left as it is.
    for (size_t p = 0; (p = a.find("%%", p)) != std::string::npos; ++p) a.erase(p, 1);
    out.push_back(a);
  }
  g_strfreev(argv);
  g_free(exec);
  g_key_file_free(kf);
  return out;
}

TEST(UrlScheme, ExecLineNamesTheExecutableWhateverItsCharacters) {
  // The third path contains %u itself, which must come back as part of the name while the separate
  // %u argument stays a field for the link.
  for (const char* path : {"/opt/parleywick/parleywick", "/home/a b/My Apps/parleywick",
                           R"(/tmp/q"uo`te$HOME\back%u;rm -rf ~)", "/tmp/'single'/x"}) {
    auto entry = pw::desktop_entry_text(path);
    ASSERT_TRUE(entry) << path;
    EXPECT_EQ(launcher_argv(*entry), (std::vector<std::string>{path, "%u"})) << *entry;
  }
}

TEST(UrlScheme, RefusesPathsAnExecLineCannotCarry) {
  // A newline would end the Exec line early, and a relative path would not name one fixed program.
  EXPECT_EQ(pw::desktop_entry_text("/tmp/new\nline"), std::nullopt);
  EXPECT_EQ(pw::desktop_entry_text("relative/parleywick"), std::nullopt);
}

TEST(UrlScheme, WritesTheEntryAndTheDefaultHandler) {
  TempDir dir;
  // Neither folder exists yet, so registration has to create both.
  const auto apps = dir / "data" / "applications";
  const auto mimeapps = dir / "config" / "mimeapps.list";
  pw::register_url_scheme_at("/opt/pw/parleywick", apps, mimeapps);
  EXPECT_EQ(read_text(apps / "com.parleywick.app.desktop"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Parleywick\n"
            "Exec=\"/opt/pw/parleywick\" %u\n"
            "Terminal=false\n"
            "NoDisplay=true\n"
            "MimeType=x-scheme-handler/parleywick;\n");
  EXPECT_EQ(read_text(mimeapps), "[Default Applications]\nx-scheme-handler/parleywick=com.parleywick.app.desktop;\n");

  // A moved program: the next start names the new path.
  pw::register_url_scheme_at("/new/place/parleywick", apps, mimeapps);
  EXPECT_NE(read_text(apps / "com.parleywick.app.desktop").find("Exec=\"/new/place/parleywick\" %u\n"),
            std::string::npos);
}

TEST(UrlScheme, MimeappsKeepsEveryOtherEntry) {
  const std::string ours = "x-scheme-handler/parleywick=com.parleywick.app.desktop;";
  // A missing section is added at the end, after a blank line unless the text was empty; in an
  // existing one the entry goes after its last line, before the blank. An old value is replaced
  // where it stands, even with spaces around the equals sign, but the same key under Added
  // Associations is not touched.
  const std::pair<std::string, std::string> cases[] = {
      {"", "[Default Applications]\n" + ours + "\n"},
      {"[Added Associations]\ntext/plain=gedit.desktop;\n",
       "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n" + ours + "\n"},
      {"[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\nx=y;\n",
       "[Default Applications]\ntext/html=firefox.desktop\n" + ours + "\n\n[Added Associations]\nx=y;\n"},
      {"# mine\n[Default Applications]\nx-scheme-handler/parleywick = old.desktop;\ntext/html=ff.desktop\n",
       "# mine\n[Default Applications]\n" + ours + "\ntext/html=ff.desktop\n"},
      {"[Added Associations]\nx-scheme-handler/parleywick=old.desktop;\n",
       "[Added Associations]\nx-scheme-handler/parleywick=old.desktop;\n\n[Default Applications]\n" + ours + "\n"},
  };
  for (const auto& [before, after] : cases) EXPECT_EQ(pw::with_default_handler(before), after) << before;
}

TEST(UrlScheme, SymlinkedMimeappsIsWrittenThrough) {
  TempDir dir;
  write_text(dir / "dotfiles" / "mimeapps.list", "[Default Applications]\na=b;\n");
  std::filesystem::create_directories(dir / "config");
  std::filesystem::create_symlink(dir / "dotfiles" / "mimeapps.list", dir / "config" / "mimeapps.list");
  pw::register_url_scheme_at("/opt/pw/parleywick", dir / "apps", dir / "config" / "mimeapps.list");
  // Renaming a new file onto this path would replace the link and leave the linked file stale.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "config" / "mimeapps.list"));
  EXPECT_NE(read_text(dir / "dotfiles" / "mimeapps.list").find("parleywick=com.parleywick.app.desktop;"),
            std::string::npos);
}

// A mimeapps.list that is there but cannot be read is left as it is, not
// replaced by one that holds our default alone.
TEST(UrlScheme, UnreadableMimeappsIsLeftAlone) {
  TempDir dir;
  const auto mimeapps = dir / "config" / "mimeapps.list";
  const std::string theirs = "[Default Applications]\ntext/html=ff.desktop;\n";
  write_text(mimeapps, theirs);
  // Write-only for the owner: reading fails but a rewrite would succeed, so a registration that
  // took the failed read for an empty file would be caught.
  std::filesystem::permissions(mimeapps, std::filesystem::perms::owner_write);
  auto registration = [&] { pw::register_url_scheme_at("/opt/pw/parleywick", dir / "apps", mimeapps); };
  if (::geteuid() == 0) {
    // Root reads anything: register as another user who owns the files.
    for (const auto& p : {dir.path(), dir / "config", mimeapps}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    // The child gives up root for good with setuid, while the parent keeps its rights for the
    // checks below.
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::setuid(65534) != 0) ::_exit(3);
      registration();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  } else {
    registration();
  }
  // The entry is written all the same; only the handler list is skipped.
  EXPECT_TRUE(std::filesystem::exists(dir / "apps" / "com.parleywick.app.desktop"));
  std::filesystem::permissions(mimeapps, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(read_text(mimeapps), theirs);
}

TEST(WebViewCachePurge, DeletesCacheFoldersAndKeepsSiteData) {
  TempDir dir;
  const auto root = dir / "EBWebView";
  const char* doomed[] = {"GrShaderCache",
                          "ShaderCache",
                          "GraphiteDawnCache",
                          "GPUCache",
                          "Crashpad",
                          "Default/Code Cache",
                          "Default/Cache",
                          "Default/DawnGraphiteCache",
                          "Default/DawnWebGPUCache",
                          "Default/GPUCache",
                          "Default/Service Worker",
                          "Default/serviceworkers"};
  // Each folder gets a file one level down, so removing it has to be recursive.
  for (const char* d : doomed) write_text(root / d / "sub" / "f", "x");
  // These lie in the same Default folder as some of the doomed ones, so deleting Default as a
  // whole would fail the test.
  write_text(root / "Default" / "localstorage" / "db", "keep");
  write_text(root / "Default" / "Cookies", "keep");

  pw::purge_webview_caches(dir.path());
  for (const char* d : doomed) EXPECT_FALSE(std::filesystem::exists(root / d)) << d;
  EXPECT_EQ(read_text(root / "Default" / "localstorage" / "db"), "keep");
  EXPECT_EQ(read_text(root / "Default" / "Cookies"), "keep");

  // The folders given to the web view put its caches where the purge looks.
  const auto folders = pw::webview_folders(dir.path());
  EXPECT_EQ(folders.cache, root / "Default" / "Cache");
  EXPECT_EQ(folders.shader_cache, root / "ShaderCache");

  // First start: nothing there, nothing to do.
  pw::purge_webview_caches(dir / "absent");
  // The purge must not create the folder it was asked to look in.
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

}  // namespace
