#include <gtest/gtest.h>

#include "desktop/base64.hpp"
#include "desktop/desktop_commands.hpp"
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
