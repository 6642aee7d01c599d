// Channel addresses and address files. The input is parsed as an address
// and written as an address file that is read and resolved.
// Checks: an accepted address gives back its text and obeys the host and
// port rules; the word read from a file is the file's first word; resolving
// gives a tcp address exactly when that word is one, and returns at once
// when stopped.
#include "FuzzSupport.h"

#include "framework/ChannelAddress.h"

#include <cctype>
#include <string>

using namespace TavrinBoard;

namespace {

bool Number(const std::string& s, size_t maxDigits, long lo, long hi) {
  if (s.empty() || s.size() > maxDigits || (s.size() > 1 && s[0] == '0')) return false;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return v >= lo && v <= hi;
}

bool HostOk(const std::string& host) {
  if (host == "0.0.0.0") return true;
  std::string parts[4];
  int n = 0;
  for (char c : host) {
    if (c == '.') {
      if (++n > 3) return false;
    } else {
      parts[n] += c;
    }
  }
  return n == 3 && Number(parts[0], 3, 1, 255) && Number(parts[1], 3, 0, 255) &&
         Number(parts[2], 3, 0, 255) && Number(parts[3], 3, 1, 254);
}

bool Space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

class StopAtFirstSleep : public StopWait {
 public:
  bool Stopped() const override { return stopped_; }
  bool Sleep(int) const override {
    stopped_ = true;
    return false;
  }

 private:
  mutable bool stopped_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const ChannelAddress a = ParseAddress(text);
  // A reason exactly for the texts refused, always on one line.
  const std::string problem = AddressProblem(text);
  FUZZ_CHECK(problem.empty() == (a.kind != kAddressNone), "reason given or missing: " + problem);
  FUZZ_CHECK(problem.find_first_of("\r\n") == std::string::npos, "reason of more than one line: " + problem);
  switch (a.kind) {
    case kAddressTcp:
      FUZZ_CHECK("tcp://" + a.first + ":" + a.second == text, "tcp address does not give back its text");
      FUZZ_CHECK(HostOk(a.first), "host accepted: " + a.first);
      FUZZ_CHECK(Number(a.second, 5, 1, 65535), "port accepted: " + a.second);
      break;
    case kAddressFile:
      FUZZ_CHECK("sock://" + a.first == text && a.second.empty(), "file address does not give back its text");
      FUZZ_CHECK(a.first.find_first_of("\r\n") == std::string::npos, "line break in a file address");
      break;
    default:
      FUZZ_CHECK(a.kind == kAddressNone && a.first.empty() && a.second.empty(), "rejected address with parts");
      break;
  }

  static const std::string path = dorrit_fuzz::ScratchPath("address");
  FUZZ_CHECK(dorrit_fuzz::WriteFile(path, text), "scratch file not written");
  const std::string word = ReadAddressFile(path);
  size_t start = 0;
  while (start < text.size() && Space(text[start])) ++start;
  size_t end = start;
  while (end < text.size() && !Space(text[end])) ++end;
  FUZZ_CHECK(word == text.substr(start, end - start), "not the first word: " + word.substr(0, 64));

  StopAtFirstSleep stop;
  const ChannelAddress resolved = ResolveAddressFile(path, stop);
  const ChannelAddress expected = ParseAddress(word);
  if (expected.kind == kAddressTcp) {
    FUZZ_CHECK(resolved.kind == kAddressTcp && resolved.first == expected.first &&
                   resolved.second == expected.second,
               "file holds a tcp address that was not resolved");
  } else {
    FUZZ_CHECK(resolved.kind == kAddressNone, "resolved something that is no tcp address");
  }
  return 0;
}
