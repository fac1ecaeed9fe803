#include <endian.h>
#include <fcntl.h>
#include <glib.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "desktop/base64.hpp"
#include "desktop/desktop_commands.hpp"
#include "shell/files.hpp"
#include "support/child_run.hpp"
#include "test_support.hpp"

namespace {

// Turns an exception into its message, so success and failure can be compared in one assertion.
// "(no error)" is the value a test expects when nothing is thrown.
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Base64, DecodesStandardPaddedText) {
  // "+/+/" uses the last two symbols of the alphabet, 62 and 63: the bits 111110 111111 111110
  // 111111 regroup into FB FF BF. The last row gives its length, because its first byte is a NUL.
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
  // A symbol outside the alphabet is reported before a bad length: "Zm 9v" has five characters but
  // fails on the space. Unused bits must be zero as well: in "Zh==" the h is 33, or 100001, and
  // its low four bits belong to no byte. In "Zm9=" the 9 is 61, or 111101, with two bits left
  // over. The number in the message is the character code, such as 104 for h.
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
               // By default SIGXFSZ kills the process when a write crosses the limit; once
               // ignored, the write fails with EFBIG and the writer can report it. Both limits are
               // set in the child, so the test's own process keeps its own. The code 4 marks a
               // setup that failed.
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

// The names of the entries made in a folder while it watches: the temporaries an
// export leaves no trace of.
class CreatedNames {
 public:
  // Non-blocking, so take() returns once the queued events are read instead of waiting for more.
  // The watch sees just what happens after this, so the object must be made before the writes it
  // observes.
  explicit CreatedNames(const std::filesystem::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_CREATE), 0) << std::strerror(errno);
  }
  ~CreatedNames() { ::close(fd_); }
  std::vector<std::string> take() {
    std::vector<std::string> names;
    // Aligned for inotify_event, since the records are read in place through a cast.
    alignas(inotify_event) char buf[8192];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
      for (const char* p = buf; p < buf + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        if (event->len) names.emplace_back(event->name);
        // Records vary in size: the header is followed by `len` bytes of name, padded with NULs.
        // Stepping by the header alone would land inside the name.
        p += sizeof *event + event->len;
      }
    return names;
  }

 private:
  int fd_;
};

TEST(ExportWriter, AWriteThatFailsPartWayLeavesTheFolderAsItWas) {
  // 204,800 bytes against a limit of 12,288, so the write starts well and breaks off part-way.
  const std::string big(200 * 1024, 'x');
  const std::string big_base64 = [&] {
    std::string b;
    // "eHh4" decodes to "xxx", so each turn adds three bytes: 68,266 turns make 204,798 bytes,
    // also far over the limit.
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
  // Each writer is tried twice under the limit, over an existing file and then under a new name.
  // The first must keep its old content and the second must not appear.
  for (const auto& c : cases) {
    TempDir dir;
    const auto existing = dir / "transcript.json";
    const std::string before = "{\"entries\": [\"the user's earlier export\"]}\n";
    write_text(existing, before);
    EXPECT_EQ(error_under_file_size_limit(12288, [&] { c.write(existing.string()); }),
              std::string(c.sentence) + std::strerror(EFBIG))
        << c.name;
    const std::string after = read_text(existing);
    // Compared inside EXPECT_TRUE so that a failure reports a size and does not print a large
    // file.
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
  // Mode 0640 is set explicitly, so a replacement that took the default mode for new files would
  // be noticed.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read);
  // The target is relative, so it is resolved from the link's folder and not from the working
  // directory.
  std::filesystem::create_symlink("notes.md", dir / "link.md");
  pw::write_export_file((dir / "link.md").string(), "new");
  // Replacing the link itself would leave a regular file here and the old text in notes.md.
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

// Names up to the folder's limit (255 bytes) export, new or over a file, though the
// temporary beside them adds to the name: it takes a shortened, still valid, copy.
TEST(ExportWriter, NamesUpToTheFolderLimitExport) {
  const auto chars = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\xE6\x96\x87";  // a three-byte character
    return s;
  };
  // The second is cut in the middle of a character if cut by bytes alone; the
  // third, one byte a character, has the temporary's name at the limit exactly.
  const std::string names[] = {chars(80) + ".md", "v " + chars(83) + ".txt", std::string(252, 'n') + ".md"};
  struct Write {
    const char* name;
    std::function<void(const std::string&)> write;
    std::string written;
  } writes[] = {
      {"text", [](const std::string& p) { pw::write_export_file(p, "# \xE6\x96\x87\n"); }, "# \xE6\x96\x87\n"},
      {"binary", [](const std::string& p) { pw::write_export_binary(p, "JVBERi0="); }, "%PDF-"},
  };
  for (const auto& name : names)
    for (const auto& w : writes) {
      const std::string label = std::string(w.name) + ", " + std::to_string(name.size()) + " bytes";
      TempDir dir;
      CreatedNames created(dir.path());
      const auto path = dir / name;
      EXPECT_EQ(error_of([&] { w.write(path.string()); }), "(no error)") << label << ", new";
      EXPECT_EQ(read_text(path), w.written) << label << ", new";
      write_text(path, "an earlier export");
      EXPECT_EQ(error_of([&] { w.write(path.string()); }), "(no error)") << label << ", over a file";
      EXPECT_EQ(read_text(path), w.written) << label << ", over a file";
      EXPECT_EQ(names_in(dir.path()), std::set<std::string>{name}) << label << ": nothing left beside it";
      const auto temporaries = created.take();
      EXPECT_EQ(temporaries.size(), 2u) << label << ": one temporary a write";
      for (const auto& made : temporaries) {
        EXPECT_LE(made.size(), 255u) << label;
        EXPECT_TRUE(g_utf8_validate(made.data(), static_cast<gssize>(made.size()), nullptr))
            << label << ": the temporary's name is no UTF-8";
      }
    }
}

// Every attribute a file shows (name to value), where the file system keeps any.
std::map<std::string, std::string> attributes_of(const std::filesystem::path& file) {
  std::map<std::string, std::string> found;
  char names[4096], value[4096];
  const ssize_t n = ::listxattr(file.c_str(), names, sizeof names);
  for (const char* name = names; n > 0 && name < names + n; name += std::strlen(name) + 1) {
    const ssize_t size = ::getxattr(file.c_str(), name, value, sizeof value);
    found[name] = size < 0 ? std::string("(unreadable) ") + std::strerror(errno) : std::string(value, size);
  }
  return found;
}

// Sets an attribute; answers why it cannot be set here, or nothing.
std::string set_attribute(const std::filesystem::path& file, const char* name, const std::string& value) {
  if (::setxattr(file.c_str(), name, value.data(), value.size(), 0) == 0) return "";
  return std::string("this file system refuses ") + name + ": " + std::strerror(errno);
}

// An ACL as the kernel keeps it in its attribute: (tag, permissions, id) entries,
// in the kernel's order (by tag, then id).
std::string raw_acl(std::initializer_list<posix_acl_xattr_entry> entries) {
  const posix_acl_xattr_header header{htole32(POSIX_ACL_XATTR_VERSION)};
  std::string raw(reinterpret_cast<const char*>(&header), sizeof header);
  for (auto e : entries) {
    e = {htole16(e.e_tag), htole16(e.e_perm), htole32(e.e_id)};
    raw.append(reinterpret_cast<const char*>(&e), sizeof e);
  }
  return raw;
}
constexpr __u32 kNoId = static_cast<__u32>(ACL_UNDEFINED_ID);
constexpr __u16 kRead = ACL_READ, kReadWrite = ACL_READ | ACL_WRITE, kAll = ACL_READ | ACL_WRITE | ACL_EXECUTE;

// An export over a file leaves it all it was but its text: every name of it reads
// the new text, and its owner, mode, links and attributes are as they were.
// Where a temporary can be all of that, it replaces the file whole.
TEST(ExportWriter, AReplacedFileKeepsAllButItsText) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<std::string(const fs::path& dir, const fs::path& file)> arrange;  // why it cannot run here
    bool through_temporary;
  } cases[] = {
      {"a second link",
       [](const fs::path& dir, const fs::path& file) {
         fs::create_hard_link(file, dir / "link.md");
         return std::string();
       },
       false},
      {"a user attribute",
       [](const fs::path&, const fs::path& file) { return set_attribute(file, "user.origin", "the team's notes"); },
       true},
      // setfacl -m u:1003:rw- on a 0640 file: the mask, which the mode's group bits
      // show, becomes rw-; the owning group keeps r--.
      {"an ACL",
       [](const fs::path&, const fs::path& file) {
         return set_attribute(file, "system.posix_acl_access",
                              raw_acl({{ACL_USER_OBJ, kReadWrite, kNoId},
                                       {ACL_USER, kReadWrite, 1003},
                                       {ACL_GROUP_OBJ, kRead, kNoId},
                                       {ACL_MASK, kReadWrite, kNoId},
                                       {ACL_OTHER, 0, kNoId}}));
       },
       true},
      // A new file in the folder inherits an ACL that the file it replaces lacks.
      {"no ACL, in a folder with a default ACL",
       [](const fs::path& dir, const fs::path&) {
         return set_attribute(dir, "system.posix_acl_default",
                              raw_acl({{ACL_USER_OBJ, kAll, kNoId},
                                       {ACL_USER, kReadWrite, 1003},
                                       {ACL_GROUP_OBJ, kAll, kNoId},
                                       {ACL_MASK, kAll, kNoId},
                                       {ACL_OTHER, kAll, kNoId}}));
       },
       true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto file = dir / "notes.md";
    write_text(file, "the earlier text, longer than the new one");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    if (const std::string why = c.arrange(dir.path(), file); !why.empty()) {
      std::cout << "[  SKIPPED ] " << c.name << ": " << why << "\n";
      continue;
    }
    struct stat was {};
    ASSERT_EQ(::stat(file.c_str(), &was), 0);
    const auto attributes = attributes_of(file);
    const auto names = names_in(dir.path());
    CreatedNames created(dir.path());

    EXPECT_EQ(error_of([&] { pw::write_export_file(file.string(), "the new text"); }), "(no error)") << c.name;
    struct stat now {};
    ASSERT_EQ(::stat(file.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, was.st_mode & 07777) << c.name;
    EXPECT_EQ(now.st_nlink, was.st_nlink) << c.name;
    EXPECT_EQ(attributes_of(file), attributes) << c.name;
    EXPECT_EQ(names_in(dir.path()), names) << c.name << ": nothing left beside it";
    for (const auto& name : names) {
      struct stat st {};
      ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
      EXPECT_EQ(st.st_ino, now.st_ino) << c.name << ": " << name << " is no longer the file";
      EXPECT_EQ(read_text(dir / name), "the new text") << c.name << ": " << name;
    }
    EXPECT_EQ(created.take().size(), c.through_temporary ? 1u : 0u) << c.name;
  }
}

// Another user's file in a group-shared folder, exported over by a member of the
// folder's group: it keeps its owner, group and mode, or where the writer may
// not write the file it is refused and left as it was.
TEST(ExportWriter, AnotherUsersFileKeepsItsOwnerGroupAndModeOrIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  constexpr uid_t kOwner = 4141, kWriter = 4242;
  constexpr gid_t kShared = 4343, kWritersOwn = 4344, kOwnersOther = 3000;
  struct Case {
    const char* name;
    gid_t group;
    mode_t mode;
    const char* error;
  } cases[] = {
      {"a group-writable file of the shared group", kShared, 0664, "(no error)"},
      {"a file only its owner may write", kShared, 0644, "Failed to write export file: Permission denied"},
      {"a file of a group the writer is not in", kOwnersOther, 0660,
       "Failed to write export file: Permission denied"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // mkdtemp made it 0700
    const auto shared = dir / "shared";
    const auto file = shared / "notes.md";
    std::filesystem::create_directory(shared);
    write_text(file, "the owner's text");
    ASSERT_EQ(::chown(shared.c_str(), kOwner, kShared), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0775), 0);
    ASSERT_EQ(::chown(file.c_str(), kOwner, c.group), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);

    const ChildRun run = run_in_child(
        [] {
          const gid_t groups[] = {kShared};
          return ::setgroups(1, groups) != 0 || ::setgid(kWritersOwn) != 0 || ::setuid(kWriter) != 0 ? 4 : 0;
        },
        [&] { return error_of([&] { pw::write_export_file(file.string(), "the writer's text"); }); });
    ASSERT_EQ(run.code, 0) << c.name;
    EXPECT_EQ(run.output, c.error) << c.name;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner) << c.name;
    EXPECT_EQ(st.st_gid, c.group) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    EXPECT_EQ(read_text(file), run.output == "(no error)" ? "the writer's text" : "the owner's text") << c.name;
    EXPECT_EQ(names_in(shared), std::set<std::string>{"notes.md"}) << c.name << ": nothing left beside it";
  }
}

// A file written in place (it has a second name) on a full disk: the export is
// refused before the old text is touched.
TEST(ExportWriter, AFullDiskLeavesAFileWrittenInPlaceWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  constexpr int kCannotMount = 6;
  TempDir dir;
  const auto file = dir / "notes.md";
  const std::string before(16 * 1024, 'o');
  // In a mount namespace of the child's own, so the mount goes with it.
  const ChildRun run = run_in_child(
      [&] {
        return ::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                       ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=256k") != 0
                   ? kCannotMount
                   : 0;
      },
      [&] {
        write_text(file, before);
        std::filesystem::create_hard_link(file, dir / "link.md");
        const int filler = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string block(4096, 'f');
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        const std::string full = errno == ENOSPC ? "" : std::string("not filled: ") + std::strerror(errno) + "; ";
        ::close(filler);
        const std::string error = error_of([&] { pw::write_export_file(file.string(), std::string(64 * 1024, 'n')); });
        const std::string after = read_text(file);
        return full + error + (after == before ? "" : "; the old text became " + after.substr(0, 8) + "..., " +
                                                          std::to_string(after.size()) + " bytes");
      });
  if (run.code == kCannotMount) GTEST_SKIP() << "no file system can be mounted here";
  ASSERT_EQ(run.code, 0);
  EXPECT_EQ(run.output, "Failed to write export file: No space left on device");
}

// The temporary's name stays within 255 bytes, the most a name may hold, whatever
// the folder reports; the file's name is cut between characters to make room.
TEST(ExportWriter, ATemporarysNameFitsTheFolder) {
  const std::string random = "0123456789ab";
  const auto temporary = [&](const std::string& kept) { return "." + kept + "." + random + ".tmp"; };
  std::string chars;
  for (int i = 0; i < 83; ++i) chars += "\xE6\x96\x87";  // a three-byte character
  const std::string ascii(255, 'a');
  const struct {
    std::string name;
    long reported;
    std::string expected;
  } cases[] = {
      {ascii, 1530, temporary(ascii.substr(0, 237))},  // FAT and exFAT
      {ascii, 255, temporary(ascii.substr(0, 237))},
      {ascii, -1, temporary(ascii.substr(0, 237))},
      {ascii, 100, temporary(ascii.substr(0, 82))},
      // Cut by bytes alone, at 237, this would end in the middle of a character.
      {"v " + chars + ".txt", 1530, temporary("v " + chars.substr(0, 78 * 3))},
      {"notes.md", 1530, temporary("notes.md")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::detail::temporary_name(c.name, c.reported, random), c.expected)
        << c.name.size() << " bytes, the folder reports " << c.reported;
}

// Only a regular file is replaced: a pipe or a device is written to as it stands.
struct SpecialEntry {
  const char* name;
  mode_t type;
};
// Found by googletest through its name and argument types; without it a failing case would be
// printed as raw bytes.
void PrintTo(const SpecialEntry& e, std::ostream* os) { *os << e.name; }

class ExportToSpecialEntry : public ::testing::TestWithParam<SpecialEntry> {};

// Exports to a pipe or a device node, then checks that the entry kept its type. A writer that
// moved a temporary over the path would leave a regular file instead. For the pipe, the text must
// also come out at the reading end.
TEST_P(ExportToSpecialEntry, IsWrittenInPlace) {
  const SpecialEntry c = GetParam();
  const bool device = c.type == S_IFCHR;
  if (device && ::geteuid() != 0) GTEST_SKIP() << "making a device needs root";
  TempDir dir;
  const auto path = dir / c.name;
  if (::mknod(path.c_str(), c.type | 0666, device ? ::makedev(1, 3) : 0) != 0) {
    // Even root can be refused a device node, for instance in a container, so that case is
    // skipped. For a pipe the same error is a failure.
    if (device && errno == EPERM) GTEST_SKIP() << "no device can be made here: " << std::strerror(errno);
    FAIL() << std::strerror(errno);
  }
  // The pipe's reader is open before the write (so the writer's open does not
  // wait) and the text fits the pipe's buffer: no thread need drain it meanwhile.
  const int reader = device ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_TRUE(device || reader >= 0) << std::strerror(errno);
  EXPECT_EQ(error_of([&] { pw::write_export_file(path.string(), "# exported\n"); }), "(no error)");
  if (!device) {
    std::string heard;
    char buf[256];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) heard.append(buf, static_cast<size_t>(n));
    ::close(reader);
    EXPECT_EQ(heard, "# exported\n");
  }
  struct stat st {};
  // lstat looks at the entry itself, so a link put in its place would be noticed.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IFMT, c.type);
  if (device) {
    // The device number is compared as well, since another device would have the same file type.
    EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
  }
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{c.name});
}

// The last argument names the cases "pipe" and "device" in the test output instead of numbering
// them.
INSTANTIATE_TEST_SUITE_P(ExportWriter, ExportToSpecialEntry,
                         ::testing::Values(SpecialEntry{"pipe", S_IFIFO}, SpecialEntry{"device", S_IFCHR}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExportWriter, WritesTextExactlyAndReplacesAnExistingFile) {
  TempDir dir;
  const auto path = (dir / "t.md").string();
  // The old text is longer on purpose: a writer that did not shorten the file would leave its tail
  // behind.
  write_text(path, "an older and much longer text than the new one\n");
  // The two-byte character and the mixed CRLF and LF endings must arrive byte for byte, with no
  // newline conversion.
  const std::string content = "# Tit\xC3\xA9le\r\nline two\n";
  pw::write_export_file(path, content);
  EXPECT_EQ(read_text(path), content);
}

TEST(ExportWriter, WritesDecodedBytesAndEmptyFiles) {
  TempDir dir;
  pw::write_export_binary((dir / "d.pdf").string(), "JVBERi0=");
  EXPECT_EQ(read_text(dir / "d.pdf"), "%PDF-");
  // Empty base64 is valid and decodes to no bytes; the export still makes the file, with size 0.
  pw::write_export_binary((dir / "e.docx").string(), "");
  EXPECT_TRUE(std::filesystem::exists(dir / "e.docx"));
  EXPECT_EQ(std::filesystem::file_size(dir / "e.docx"), 0u);
}

TEST(ExportWriter, FailuresCarryTheSystemTextAndCreateNothing) {
  TempDir dir;
  const auto missing = (dir / "no-such-folder" / "t.md").string();
  EXPECT_EQ(error_of([&] { pw::write_export_file(missing, "x"); }),
            "Failed to write export file: No such file or directory");
  // The writer reports the missing parent folder and does not create it.
  EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
  EXPECT_EQ(error_of([&] { pw::write_export_file(dir.path().string(), "x"); }),
            "Failed to write export file: Is a directory");
  EXPECT_EQ(error_of([&] { pw::write_export_binary(missing, "Zg=="); }),
            "Failed to write binary export file: No such file or directory");

  const auto target = dir / "kept.pdf";
  // Decoding comes before the file is touched, so bad input neither creates new.pdf here nor
  // changes the existing kept.pdf below.
  EXPECT_EQ(error_of([&] { pw::write_export_binary((dir / "new.pdf").string(), "Zg"); }),
            "Failed to decode base64: Invalid input length.");
  EXPECT_FALSE(std::filesystem::exists(dir / "new.pdf"));
  write_text(target, "old");
  // The trailing newline makes five characters, but the bad symbol is what gets reported: code 10
  // at offset 4.
  EXPECT_EQ(error_of([&] { pw::write_export_binary(target.string(), "Zg==\n"); }),
            "Failed to decode base64: Invalid symbol 10, offset 4.");
  EXPECT_EQ(read_text(target), "old");
}

}  // namespace
