// Helpers shared by the fuzz targets: reading typed values off the input,
// a check that stops the run with a message, quiet logs and scratch files.
// The targets build both with libFuzzer and with ReplayMain.cpp (any
// compiler), so nothing here depends on clang.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Stops the run (libFuzzer keeps the input as a crash) when cond is false.
#define FUZZ_CHECK(cond, what)                                                        \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", __FILE__, __LINE__, #cond, \
                   std::string(what).c_str());                                        \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

namespace dorrit_fuzz {

// Consumes the input from the front: small numbers and length-prefixed texts;
// once it runs dry every read gives 0 or "".
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return pos_ >= size_; }
  size_t Left() const { return size_ - pos_; }

  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  int32_t I32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return static_cast<int32_t>(v);
  }
  // A text of up to maxLength bytes, its length from one byte.
  std::string Text(size_t maxLength = 255) {
    size_t n = Byte();
    if (n > maxLength) n = n % (maxLength + 1);
    return Bytes(n);
  }
  std::string Bytes(size_t n) {
    if (n > Left()) n = Left();
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }
  std::string Rest() { return Bytes(Left()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Turns LogLibrary off for this process (the targets' code logs freely).
void QuietLogs();

// A path in this process's own scratch folder (made under the system's
// temporary folder on first use, removed at exit).
std::string ScratchPath(const std::string& name);

// Writes bytes to path, replacing it; false on failure.
bool WriteFile(const std::string& path, const std::string& bytes);

}  // namespace dorrit_fuzz
