// Whole-file writes that never leave a half-written file where a reader looks.
#pragma once

#include <filesystem>
#include <string_view>

namespace shell {

// Replaces `path` with `bytes` so that a crash leaves either the old or the new
// file: a temporary file beside it is written, synced and renamed over it.
// Missing parent folders are created. Throws CommandError with the system's text.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Writes a file the user named (an export): through a symbolic link to the file
// it names, into a temporary file beside that one, synced and renamed over it, so
// that a failed write (a full disk) leaves an existing file as it was and no
// partial file. An existing file keeps its mode, and its owner and group where
// we may set them (its group alone, for a member of it); parent folders are not
// created. A path that is no regular file (a pipe, a device) is written in place.
// Throws CommandError with the system's text.
void replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace shell
