// Putting a finished file in place of another, and removing one.
//
// A tool that writes a file writes it under a temporary name beside its
// target and moves it over the target only once it is complete, so a file
// is never left half written or emptied by a run that fails. Paths are UTF-8
// (os/Path.h), made wide for the Windows calls. These calls do not log.
#pragma once

#include <string>

namespace TavrinBoard::os {

// Renames the file `from` to `to`, replacing a file already at `to` in one
// step (rename(2); MoveFileExW with MOVEFILE_REPLACE_EXISTING, which is
// atomic on one volume). Both paths should be in the same folder. True on
// success; false with the system's reason in *reason (when not null), `to`
// left as it was. Any thread; blocks for the file system call only.
bool MoveOver(const std::string& from, const std::string& to, std::string* reason);

// Removes the file at path. True when it is gone (also when there was
// none); false with the system's reason. Any thread.
bool RemoveFile(const std::string& path, std::string* reason);

}  // namespace TavrinBoard::os
