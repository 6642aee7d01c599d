// Writing frames: the bus carries each JSON text as "\n", its byte length in
// decimal digits, "\n", then the text. Frames are cut by StringBuf.
#pragma once

#include "wire/StringBuf.h"

#include <cstddef>
#include <string>

namespace TavrinBoard::wire {

// The frame of payload: "\n" + decimal length + "\n" + payload.
std::string MakeFrame(const std::string& payload);
// The same frame appended to *out.
void AppendFrame(const std::string& payload, std::string* out);

// Printable form of raw bytes for a log line: control and non-ASCII bytes
// as \n, \r, \t or \xHH, a backslash doubled; at most max_bytes bytes shown,
// then "...".
std::string Printable(const std::string& bytes, size_t max_bytes = 200);

}  // namespace TavrinBoard::wire
