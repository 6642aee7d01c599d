// Whether a file is kept from other users, as ssh asks of a private key:
// for files that hold a secret (the bridge's broker credentials).
//
// POSIX: kShared when the mode grants any permission to the group or to
// others (mode & 077); *detail is the mode, e.g. "mode 0644".
// Windows: the file's DACL. kShared when it has none (everyone may do
// anything), or when it allows reading or writing the file's data to a
// group that every account (or none) belongs to: Everyone, Users,
// Authenticated Users, Guests, Anonymous; *detail names the group. Other
// accounts and groups are not judged: an administrator may grant them.
// kUnknown when the mode or the security information cannot be read;
// *detail says why. Any thread; does not block beyond a file-system query.
#pragma once

#include <string>

namespace TavrinBoard::os {

enum class FilePrivacy { kPrivate, kShared, kUnknown };

// `path` is UTF-8. `detail` may be null.
FilePrivacy FilePrivacyOf(const std::string& path, std::string* detail);

// Makes the file its owner's alone: POSIX mode 0600; Windows a protected
// DACL that allows the current user everything and nobody else anything.
// False with *error (when not null) on failure. Any thread.
bool MakeFilePrivate(const std::string& path, std::string* error);

}  // namespace TavrinBoard::os
