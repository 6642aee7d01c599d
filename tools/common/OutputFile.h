// Files that the tools write: created or replaced only once there is
// something complete to put there, never in place of a file they read.
#pragma once

#include <fstream>
#include <string>

namespace dorrit_tools {

// A file written under a temporary name beside its target
// ("TARGET.part-NNNNNN") and moved over the target by Commit, in one step:
// until then an existing target is untouched, and a run that fails or is
// interrupted leaves it as it was. Not thread-safe; one owner.
class OutputFile {
 public:
  explicit OutputFile(std::string target);
  ~OutputFile();  // a temporary file that was not committed is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file. False with "cannot write TARGET: WHY".
  bool Open(std::string* reason);
  bool IsOpen() const { return stream_.is_open(); }
  // The stream to write to, once open. Its state tells whether writes failed.
  std::ostream& Stream() { return stream_; }
  // Flushes, closes and moves the temporary file over the target. False with
  // a reason when a write failed or the move did not happen (the temporary
  // file is then removed and the target left as it was).
  bool Commit(std::string* reason);
  // Closes and removes the temporary file; the target stays as it was.
  void Abandon();

  const std::string& Target() const { return target_; }

 private:
  std::string target_;
  std::string temporary_;
  std::ofstream stream_;
};

// Writes text as the whole content of path through an OutputFile. False
// with "cannot write PATH: WHY".
bool WriteWholeFile(const std::string& path, const std::string& text, std::string* reason);

// True when the two paths name the same file: the same file system object
// when both exist (through links and other spellings), else the same full
// path. Used to refuse an output that would replace an input.
bool SameFile(const std::string& a, const std::string& b);

// A plain reason for a failed open or read, from errno: "no such file",
// "permission denied", "it is a folder", or the system's text.
std::string FileProblem(int error);

}  // namespace dorrit_tools
