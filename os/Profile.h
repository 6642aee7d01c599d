// Reading values from INI ("profile") files.
//
// Windows: GetPrivateProfileStringW / GetPrivateProfileIntW, with every text
// (names, default, path) converted from UTF-8 to UTF-16 and the answer back.
// Elsewhere: our own reader, built to give the same results for the same
// files; one table of cases (tests/os/ProfileTest.cpp) runs on both targets,
// so Wine's implementation of the profile functions checks ours.
//
// Every text in and out is UTF-8 on both targets (paths too).
//
// The rules, as the Windows functions (Wine 8) apply them:
// - A file is a sequence of lines; '\n' and '\r' both end a line. Blanks
//   (ASCII white space and ^Z; other Unicode spaces are ordinary characters)
//   around every line are ignored, blank lines skipped.
// - "[name]" opens a section: the name runs from after '[' to the LAST ']' of
//   the line, blanks around it trimmed; text after that ']' is ignored. A line
//   starting with '[' but without a ']' after it is an ordinary line. Lines
//   before the first section belong to a section with the empty name.
// - Any other line is "key=value" (split at the first '=', blanks around key
//   and value trimmed) or a key without a value, which reads as missing:
//   the first line naming the key decides, so a later "key=value" in the
//   same section is not seen.
// - There are no comments: ";x=1" and "#x=1" are keys named ";x" and "#x",
//   and a ';' or '#' after a value is part of the value. A comment line thus
//   never shadows a real key.
// - Section and key names match without regard to ASCII letter case (other
//   letters must match exactly), blanks around the requested names ignored.
//   Only the FIRST section of a name is searched, and in it the first key.
// - File text: UTF-8 with a byte order mark, or UTF-16 LE/BE with one;
//   otherwise the system's ANSI code page on Windows and UTF-8 elsewhere
//   (invalid bytes become U+FFFD). A value ends at an embedded NUL.
// - Only regular files are read: a directory, a FIFO, a pipe or a device
//   reads as a missing file, without waiting for data and without taking
//   any of a FIFO's data. (POSIX reads positionally and asks the file's type
//   only when the first read does not settle it: a device that answers a
//   positional read with less than 8 KiB but more than nothing, which no
//   FIFO, pipe, terminal or disk does, would be read as a file.)
#pragma once

#include <cstddef>
#include <string>

namespace TavrinBoard::os {

// Reads the value of key in section of the INI file at path into a text of at
// most bufferSize - 1 UTF-16 code units (the size of the caller's buffer, NUL
// included, as the Windows function takes it; a character outside the Basic
// Multilingual Plane counts two on both targets). The answer is UTF-8; a cut
// that would leave half of a surrogate pair at the end drops that half, so the
// answer is always valid UTF-8. Names, default and path are UTF-8; each ends
// at its first NUL.
//
// - Key present with a value: the value; when it starts and ends with the same
//   quote (' or ", and is longer than one character) the pair is removed. The
//   text is then cut to bufferSize - 1. (At exactly bufferSize - 1 == length
//   without the opening quote, the Windows function drops one unit too many:
//   "abcd" quoted, bufferSize 5, gives "abc". Ours does the same.)
// - Key present with an empty value: "".
// - File, section or key missing, or a key without '=': defaultValue with its
//   trailing spaces removed (all but the first character), then, when the file
//   could be read, the same quote removal as a value; cut to bufferSize - 1.
// - bufferSize 0: "".
//
// Never fails; an unreadable file counts as missing. Reads the file on every
// call (the Windows function may cache it and reload it when its modification
// time changes). Any thread; blocks while the file is read (never on a FIFO or
// a device).
std::string ReadProfileString(const std::string& section, const std::string& key,
                              const std::string& defaultValue, size_t bufferSize,
                              const std::string& path);

// Reads the value of key in section as an integer, like GetPrivateProfileIntW:
// the value as ReadProfileString gives it with a 30-unit buffer; when
// that is empty (missing file, section or key, or an empty value)
// defaultValue; otherwise leading control characters and blanks skipped, an
// optional '+' or '-', an optional base prefix "0x" (16), "0o" (8) or "0b"
// (2), then the digits of that base as far as they go (none gives 0). The
// result wraps modulo 2^32 like the Windows function's unsigned result, and is
// returned as a signed integer. Never fails. Any thread; blocks while the
// file is read.
int ReadProfileInt(const std::string& section, const std::string& key, int defaultValue,
                   const std::string& path);

}  // namespace TavrinBoard::os
