#include "tools/buscore/Recording.h"

#include "tools/buscore/BusWire.h"

#include "os/Path.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace dorrit_bus {

std::string RecordLine(int64_t us, const Json::Value& package) {
  // Written by hand so the time comes first, where a reader's eye starts.
  return "{\"time_us\":" + std::to_string(us) + ",\"package\":" + CompactJson(package) + "}";
}

Recording ParseRecording(const std::string& text) {
  Recording r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    Json::Value v;
    std::string ignored;
    if (!ParseJson(line, &v, &ignored) || !Member(v, "package").isObject() ||
        !Member(v, "time_us").isIntegral()) {
      ++r.skipped;
      continue;
    }
    Recorded entry;
    entry.us = Member(v, "time_us").asInt64();
    entry.package = std::move(v["package"]);
    r.packages.push_back(std::move(entry));
  }
  return r;
}

bool ReadWholeFile(const std::string& path, const char* what, std::string* text,
                   std::string* error) {
  // The path as the system's wide calls take it on Windows; never throws.
  const std::filesystem::path file = TavrinBoard::os::FileSystemPath(path);
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) {
    *error = path + " is a folder, not " + what;
    return false;
  }
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    const int e = errno;
    std::string why = e == ENOENT ? "no such file" : e == EACCES ? "permission denied"
                                                   : e ? std::strerror(e) : "cannot open it";
    *error = "cannot read " + path + ": " + why;
    return false;
  }
  std::stringstream content;
  content << in.rdbuf();
  *text = content.str();
  return true;
}

bool ReadRecording(const std::string& path, Recording* out, std::string* error) {
  std::string text;
  if (!ReadWholeFile(path, "a recording", &text, error)) return false;
  *out = ParseRecording(text);
  return true;
}

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace dorrit_bus
