// The reason given for a refused channel address: every text the parser
// refuses has one, every text it takes has none, and the reason names the
// part at fault (the host checks its --address with it).
#include "wire/ChannelAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TavrinBoard;

namespace {

TEST(AddressProblem, NamesThePartAtFault) {
  struct Case {
    std::string text;
    std::string reason;  // a fragment of the reason; "" when accepted
  };
  const std::vector<Case> cases = {
      {"tcp://127.0.0.1:7000", ""},
      {"tcp://0.0.0.0:1", ""},
      {"sock:///run/dorrit/router.addr", ""},
      {"sock://", ""},
      {"garbage", "not an address: give tcp://HOST:PORT"},
      {"", "empty"},
      {"127.0.0.1:7000", "not an address"},
      {"udp://1.2.3.4:5", "not an address"},
      {"TCP://127.0.0.1:7000", "lower case"},
      {"Sock://x", "lower case"},
      {"tcp://localhost:7000", "not a name: tcp://127.0.0.1:7000"},
      {"tcp://localhost:PORT", "not a name: tcp://127.0.0.1:PORT"},
      {"tcp://router.local:80", "\"router.local\" must be an IPv4 address"},
      {"tcp://127.0.0.255:7000", "\"127.0.0.255\" is not an address taken here"},
      {"tcp://127.0.0.01:7000", "\"127.0.0.01\""},
      {"tcp://:7000", "\"\" is not an address"},
      {"tcp://127.0.0.1", "no port: give tcp://127.0.0.1:PORT"},
      {"tcp://127.0.0.1:", "the port \"\""},
      {"tcp://127.0.0.1:0", "the port \"0\""},
      {"tcp://127.0.0.1:65536", "the port \"65536\""},
      {"tcp://127.0.0.1:070", "the port \"070\""},
      {"tcp://127.0.0.1:7000 ", "the port \"7000 \""},
      {"sock://a\nb", "line break"},
      // What was given is shown with its control characters escaped.
      {"tcp://ho\nst:1", "\"ho\\nst\""},
      {"tcp://127.0.0.1:7\r", "\"7\\r\""},
      {std::string("tcp://127.0.0.1\x01", 16), "\"127.0.0.1\\x01\" is not"},
  };
  for (const Case& c : cases) {
    const std::string got = AddressProblem(c.text);
    const bool accepted = ParseAddress(c.text).kind != kAddressNone;
    EXPECT_EQ(got.empty(), accepted) << c.text << ": " << got;
    if (c.reason.empty()) {
      EXPECT_EQ(got, "") << c.text;
    } else {
      EXPECT_NE(got.find(c.reason), std::string::npos) << c.text << " gave: " << got;
      EXPECT_EQ(got.find('\n'), std::string::npos) << c.text << ": one line";
    }
  }
}

}  // namespace
