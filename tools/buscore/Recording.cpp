#include "tools/buscore/Recording.h"

#include "tools/buscore/BusWire.h"

#include <chrono>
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
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::u8path(path), ec)) {
    *error = path + " is a folder, not " + what;
    return false;
  }
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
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
