// The accumulator of one connection: received bytes not yet cut into frames.
// Bytes are appended at the write end (directly or through an std::ostream
// over this buffer); TakePacket cuts complete frames ("\n", 1 to 8 decimal
// digits, "\n", that many payload bytes) from the read position. A header
// that declares more than kMaxFrameBytes is dropped as stray bytes, so one
// bad header cannot hold the stream; scanning goes on at the next frame.
// Every side
// of the bus cuts frames with it: the plugin's channels, the router, the
// client tools and the test peers. One buffer per connection; not
// thread-safe.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>
#include <vector>

namespace TavrinBoard {

class StringBuf : public std::streambuf {
 public:
  static constexpr size_t kInitialCapacity = 10240;
  static constexpr size_t kGrowth = 10240;
  // Consumed bytes at the front worth moving the unread bytes down for.
  static constexpr size_t kReclaimThreshold = 5120;
  // A buffer grown beyond this (by a large frame) is given back.
  static constexpr size_t kKeptCapacity = 65536;
  static constexpr int kMaxLengthDigits = 8;
  // The largest payload a header may declare: the build setting
  // DORRIT_MAX_FRAME_BYTES.
  static const size_t kMaxFrameBytes;

  StringBuf();

  // Appends size bytes. When the write end has no room, the unread bytes are
  // moved to the front if more than kReclaimThreshold bytes were consumed,
  // otherwise the capacity grows by kGrowth; new space is zero-filled.
  void Append(const char* data, size_t size);

  // Cuts the next complete frame: true with its payload (which may be empty
  // for a frame of length 0), or false when no complete frame is buffered.
  // Bytes that cannot start a frame, and a whole header declaring more than
  // kMaxFrameBytes, are consumed and appended to discarded; a pending header
  // stays unread until more bytes arrive. A buffer grown beyond
  // kKeptCapacity goes back to the initial capacity once the unread bytes
  // fit in it.
  bool TakePacket(std::string& payload, std::string& discarded);

  // As TakePacket, but frames of length 0 (which carry nothing) are consumed
  // and skipped: true only with a non-empty payload.
  bool TakeFrame(std::string& payload, std::string& discarded);

  // Consumes and returns every unread byte (a connection was lost: what is
  // left can never be completed); the buffer goes back to its initial size.
  std::string TakeUnread();

  size_t Unread() const { return write_ - read_; }
  size_t Capacity() const { return buffer_.size(); }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int_type overflow(int_type ch) override;

 private:
  // Moves the unread bytes into a fresh buffer of the initial capacity when
  // the buffer has grown beyond kKeptCapacity and they fit.
  void Shrink();

  std::vector<char> buffer_;
  size_t read_ = 0;
  size_t write_ = 0;
};

}  // namespace TavrinBoard
