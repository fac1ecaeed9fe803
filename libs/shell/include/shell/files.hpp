// Whole-file writes that never leave a half-written file where a reader looks.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace shell {

// Replaces `path` with `bytes` so that a crash leaves either the old or the new
// file: a temporary file beside it is written, synced and renamed over it.
// Missing parent folders are created. Throws CommandError with the system's text.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Writes a file the user named (an export), through a symbolic link to the file
// it names; parent folders are not created. A new file is written into a
// temporary beside it, synced and renamed into place, so a failed write leaves
// no partial file. An existing file is replaced that way only where the
// temporary can be all it was but its text: a single link, its owner, group and
// mode exactly, its user attributes and its ACL. Otherwise it is overwritten in
// place, which keeps all of these by itself but needs the right to write the
// file; the room is reserved first, so a full disk leaves the old text whole.
// A path that is no regular file (a pipe, a device) is written in place.
// Throws CommandError with the system's text.
void replace_file(const std::filesystem::path& path, std::string_view bytes);

namespace detail {

// The name of a temporary beside a file named `name`: "." + name + "." + `random`
// + ".tmp", with `name` cut between UTF-8 characters to fit the folder's limit on
// a name as pathconf reports it (-1: unknown), and never past 255 bytes: FAT and
// exFAT report 1530 though a name holds at most 255 characters.
std::string temporary_name(std::string_view name, long reported_limit, std::string_view random);

}  // namespace detail
}  // namespace shell
