// Files replaced whole, so that a reader (or the next start after a crash)
// sees either the old content or the new one, never a part, also after a
// power loss (os/FileMove.h moves a finished file over another, without the
// flushes).
//
// Paths are UTF-8 (os/Path.h). Failures store an error number (os/Error.h)
// in *error when error is not null; nothing here logs.
#pragma once

#include <string>

namespace TavrinBoard::os {

// Writes content to path + ".tmp", flushes it to the disk (fsync;
// FlushFileBuffers), and renames it over path (rename; MoveFileExW with
// MOVEFILE_REPLACE_EXISTING and MOVEFILE_WRITE_THROUGH), so path holds the
// old content or the new one whatever moment the process or the machine
// stops at. On POSIX the directory is flushed too, so the rename itself
// survives a power loss. The folder must exist. True on success; on failure
// path is as it was and the temporary file is removed. Any thread, but one
// writer per path at a time (the temporary name is fixed); blocks for the
// write and the flushes (milliseconds on a disk, longer on a busy one).
bool ReplaceFileContent(const std::string& path, const std::string& content, int* error);

}  // namespace TavrinBoard::os
