#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <set>

#include "desktop/base64.hpp"
#include "desktop/desktop_commands.hpp"
#include "support/child_run.hpp"
#include "test_support.hpp"

namespace {

std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Base64, DecodesStandardPaddedText) {
  const std::pair<const char*, std::string> cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAE=", std::string("\0\1", 2)},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(pw::decode_base64_strict(text), bytes) << text;
}

TEST(Base64, RejectsWithItsReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zg", "Invalid input length."},
      {"Zm9vY", "Invalid input length."},
      {"Zg=", "Invalid input length."},
      {"Zm9v\nYg==", "Invalid symbol 10, offset 4."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"-_8=", "Invalid symbol 45, offset 0."},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Z===", "Invalid padding."},
      {"====", "Invalid padding."},
      {"Zg=A", "Invalid padding."},
      {"Zg==Zg==", "Invalid padding."},
  };
  // A plain loop variable: clang 14 (the sanitizer builds) cannot capture a structured binding.
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { pw::decode_base64_strict(c.first); }), c.second) << c.first;
}

// Runs `write` in a child whose files may not grow past `limit` bytes (the write
// fails part-way with EFBIG, as on a full disk); answers the error it reported.
std::string error_under_file_size_limit(rlim_t limit, const std::function<void()>& write) {
  return run_in_child(
             [limit] {
               std::signal(SIGXFSZ, SIG_IGN);
               const rlimit rl{limit, limit};
               return ::setrlimit(RLIMIT_FSIZE, &rl) != 0 ? 4 : 0;
             },
             [&] { return error_of(write); })
      .output;
}

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(ExportWriter, AWriteThatFailsPartWayLeavesTheFolderAsItWas) {
  const std::string big(200 * 1024, 'x');
  const std::string big_base64 = [&] {
    std::string b;
    for (size_t i = 0; i < big.size() / 3; ++i) b += "eHh4";
    return b;
  }();
  struct Case {
    const char* name;
    std::function<void(const std::string&)> write;
    const char* sentence;
  } cases[] = {
      {"text", [&](const std::string& p) { pw::write_export_file(p, big); }, "Failed to write export file: "},
      {"binary", [&](const std::string& p) { pw::write_export_binary(p, big_base64); },
       "Failed to write binary export file: "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto existing = dir / "transcript.json";
    const std::string before = "{\"entries\": [\"the user's earlier export\"]}\n";
    write_text(existing, before);
    EXPECT_EQ(error_under_file_size_limit(12288, [&] { c.write(existing.string()); }),
              std::string(c.sentence) + std::strerror(EFBIG))
        << c.name;
    const std::string after = read_text(existing);
    EXPECT_TRUE(after == before) << c.name << ": the existing file became " << after.size() << " bytes";
    EXPECT_EQ(error_under_file_size_limit(12288, [&] { c.write((dir / "new.json").string()); }),
              std::string(c.sentence) + std::strerror(EFBIG))
        << c.name;
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"transcript.json"}) << c.name << ": nothing left beside it";
  }
}

TEST(ExportWriter, AReplacedFileKeepsItsModeAndALinkIsWrittenThrough) {
  TempDir dir;
  const auto file = dir / "notes.md";
  write_text(file, "old");
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read);
  std::filesystem::create_symlink("notes.md", dir / "link.md");
  pw::write_export_file((dir / "link.md").string(), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.md"));
  EXPECT_EQ(read_text(file), "new");
  EXPECT_EQ(
      std::filesystem::status(file).permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read);
  // A link to a file not there yet makes that file, as writing through it always has.
  std::filesystem::create_symlink("later.md", dir / "dangling.md");
  pw::write_export_file((dir / "dangling.md").string(), "made");
  EXPECT_EQ(read_text(dir / "later.md"), "made");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"notes.md", "link.md", "dangling.md", "later.md"}));
}

TEST(ExportWriter, WritesTextExactlyAndReplacesAnExistingFile) {
  TempDir dir;
  const auto path = (dir / "t.md").string();
  write_text(path, "an older and much longer text than the new one\n");
  const std::string content = "# Tit\xC3\xA9le\r\nline two\n";
  pw::write_export_file(path, content);
  EXPECT_EQ(read_text(path), content);
}

TEST(ExportWriter, WritesDecodedBytesAndEmptyFiles) {
  TempDir dir;
  pw::write_export_binary((dir / "d.pdf").string(), "JVBERi0=");
  EXPECT_EQ(read_text(dir / "d.pdf"), "%PDF-");
  pw::write_export_binary((dir / "e.docx").string(), "");
  EXPECT_TRUE(std::filesystem::exists(dir / "e.docx"));
  EXPECT_EQ(std::filesystem::file_size(dir / "e.docx"), 0u);
}

TEST(ExportWriter, FailuresCarryTheSystemTextAndCreateNothing) {
  TempDir dir;
  const auto missing = (dir / "no-such-folder" / "t.md").string();
  EXPECT_EQ(error_of([&] { pw::write_export_file(missing, "x"); }),
            "Failed to write export file: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
  EXPECT_EQ(error_of([&] { pw::write_export_file(dir.path().string(), "x"); }),
            "Failed to write export file: Is a directory");
  EXPECT_EQ(error_of([&] { pw::write_export_binary(missing, "Zg=="); }),
            "Failed to write binary export file: No such file or directory");

  const auto target = dir / "kept.pdf";
  EXPECT_EQ(error_of([&] { pw::write_export_binary((dir / "new.pdf").string(), "Zg"); }),
            "Failed to decode base64: Invalid input length.");
  EXPECT_FALSE(std::filesystem::exists(dir / "new.pdf"));
  write_text(target, "old");
  EXPECT_EQ(error_of([&] { pw::write_export_binary(target.string(), "Zg==\n"); }),
            "Failed to decode base64: Invalid symbol 10, offset 4.");
  EXPECT_EQ(read_text(target), "old");
}

}  // namespace
