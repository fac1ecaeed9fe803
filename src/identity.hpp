// Who the application is, in the one place that the shell, the per-user folders,
// the keyring and the desktop learn it from.
#pragma once

namespace pw {

// Names the per-user data folders, the provider keys' keyring service, the
// single-instance lock and the desktop entry.
inline constexpr const char* kAppIdentifier = "com.parleywick.app";
// The keyring schema of every stored secret; items already stored are found under
// this name only, so it never changes.
inline constexpr const char* kCredentialSchema = "com.parleywick.Credential";
// The shell's GL renderer probe, beside the executable.
inline constexpr const char* kGlProbeProgram = "parleywick-gl-probe";

}  // namespace pw
