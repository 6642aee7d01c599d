// A log file bounded by size: lines are appended to PATH; when the next line
// would take it past `maxBytes`, PATH becomes PATH.1 (PATH.1 becomes PATH.2,
// ... up to `keep` old files, the oldest dropped) and a new PATH is begun.
// Paths are UTF-8. One thread.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>

namespace dorrit_tools {

class RotatingFile {
 public:
  // False when PATH cannot be opened for appending.
  bool Open(const std::string& path, size_t maxBytes, int keep);
  bool IsOpen() const { return file_.is_open(); }
  // Appends line and a line feed (rotating first when due), and flushes.
  void Write(const std::string& line);

 private:
  void Rotate();

  std::string path_;
  size_t maxBytes_ = 0;
  int keep_ = 0;
  size_t size_ = 0;
  std::ofstream file_;
};

}  // namespace dorrit_tools
