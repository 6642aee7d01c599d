// The bus wire format for the tools: a frame is a line feed, 1 to 8 decimal
// digits giving the payload length, a line feed, and the payload.
//
// FrameReader cuts frames out of a byte stream with the plugin's own
// accumulator (framework/StringBuf), so the tools read exactly as the plugin: stray bytes are dropped and reported, extra line
// feeds before a header are skipped silently, a header with nine digits is
// dropped, and an incomplete frame waits for more bytes. A frame of length 0
// is consumed and scanning goes on after it. One reader per connection; not
// thread-safe.
#pragma once

#include "framework/StringBuf.h"

#include <cstddef>
#include <string>

namespace dorrit_tools {

class FrameReader {
 public:
  // Appends received bytes.
  void Append(const char* data, size_t size);

  // Takes the next complete frame's payload into `payload` and returns true;
  // false when no complete frame is buffered. Bytes dropped on the way are
  // appended to `discarded`.
  bool Next(std::string& payload, std::string& discarded);

  // Bytes not yet consumed (a pending header and its partial payload).
  size_t Unread() const { return buffer_.Unread(); }
  void Clear();

 private:
  TavrinBoard::StringBuf buffer_;
};

// The frame of payload: "\n" + decimal length + "\n" + payload.
std::string MakeFrame(const std::string& payload);

// Printable form of raw bytes for a log line: control and non-ASCII bytes
// as \n, \r, \t or \xHH; at most max_bytes bytes shown, then "...".
std::string Printable(const std::string& bytes, size_t max_bytes = 200);

}  // namespace dorrit_tools
