// The frame cutter and its accumulator: the stream arrives in chunks cut at
// points the input chooses, some written through an std::ostream over the
// buffer; after each chunk every complete frame is taken.
// Checks: the frames, the discarded bytes and what stays unread do not
// depend on how the stream was cut; each payload sits in the stream behind a
// header "\n" + 1..8 digits + "\n" that declares its length; the accumulator
// never holds more unread bytes than arrived.
#include "FuzzSupport.h"

#include "wire/StringBuf.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Cut {
  std::vector<std::string> payloads;
  std::string discarded;
  std::string unread;
};

Cut Feed(const std::string& stream, std::vector<size_t> points, uint8_t viaStream) {
  TavrinBoard::StringBuf buf;
  std::ostream out(&buf);
  Cut cut;
  points.push_back(stream.size());
  std::sort(points.begin(), points.end());
  size_t from = 0;
  size_t chunk = 0;
  for (size_t to : points) {
    if (to < from) continue;
    const size_t n = to - from;
    if (viaStream & (1u << (chunk++ % 8))) {
      out.write(stream.data() + from, static_cast<std::streamsize>(n));
    } else {
      buf.Append(stream.data() + from, n);
    }
    from = to;
    FUZZ_CHECK(buf.Unread() <= from, "more unread bytes than arrived");
    FUZZ_CHECK(buf.Capacity() >= buf.Unread(), "capacity below unread");
    std::string payload;
    while (buf.TakePacket(payload, cut.discarded)) cut.payloads.push_back(payload);
  }
  cut.unread = buf.TakeUnread();
  FUZZ_CHECK(buf.Unread() == 0, "TakeUnread left bytes");
  return cut;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when payload occurs in stream right behind a header declaring its length.
bool FramedInStream(const std::string& stream, const std::string& payload) {
  for (size_t at = 1; at + payload.size() <= stream.size(); ++at) {
    if (stream[at - 1] != '\n' || stream.compare(at, payload.size(), payload) != 0) continue;
    size_t begin = at - 1;
    size_t length = 0;
    size_t digits = 0;
    size_t scale = 1;
    while (begin > 0 && IsDigit(stream[begin - 1]) && digits < 9) {
      --begin;
      length += static_cast<size_t>(stream[begin] - '0') * scale;
      scale *= 10;
      ++digits;
    }
    if (digits >= 1 && digits <= 8 && begin > 0 && stream[begin - 1] == '\n' &&
        length == payload.size()) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dorrit_fuzz::FuzzInput in(data, size);
  const size_t count = in.Byte() % 16;
  std::vector<uint16_t> raw;
  for (size_t i = 0; i < count; ++i) raw.push_back(in.U16());
  const uint8_t viaStream = in.Byte();
  const std::string stream = in.Rest();
  std::vector<size_t> points;
  for (uint16_t p : raw) points.push_back(stream.empty() ? 0 : p % (stream.size() + 1));

  const Cut whole = Feed(stream, {}, 0);
  const Cut chunked = Feed(stream, points, viaStream);
  FUZZ_CHECK(whole.payloads == chunked.payloads, "frames depend on the chunking");
  FUZZ_CHECK(whole.discarded == chunked.discarded, "discarded bytes depend on the chunking");
  FUZZ_CHECK(whole.unread == chunked.unread, "unread bytes depend on the chunking");
  size_t total = whole.discarded.size() + whole.unread.size();
  for (const std::string& p : whole.payloads) {
    FUZZ_CHECK(FramedInStream(stream, p), "payload without its header: " + p.substr(0, 64));
    total += p.size() + 3;  // at least "\n" digit "\n" each
  }
  FUZZ_CHECK(total <= stream.size(), "more bytes out than in");
  FUZZ_CHECK(whole.unread.size() <= stream.size(), "unread longer than the stream");
  return 0;
}
