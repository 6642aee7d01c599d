#include "messages/Package.h"

#include <gtest/gtest.h>

#include <set>

using TavrinBoard::Package;
using TavrinBoard::Parameter;

TEST(Package, NewSerialisesAsNullThenObject) {
  Package p;
  EXPECT_EQ(p.ToString(), "null");
  EXPECT_TRUE(p.Empty());
  p.Set("MsgType", std::string("Request"));
  EXPECT_EQ(p.ToString(), R"({"MsgType":"Request"})");
  EXPECT_FALSE(p.Empty());
}

TEST(Package, FrameHoldsLengthAndText) {
  Package p;
  p.Set("Sender", std::string("abcdefg"));  // {"Sender":"abcdefg"} is 20 bytes
  ASSERT_EQ(p.ToString().size(), 20u);
  EXPECT_EQ(p.ToPacket(), "\n20\n" + p.ToString());
}

TEST(Package, GettersInsertNullMembers) {
  Package p;
  p.Set("Sender", std::string("A"));
  EXPECT_EQ(p.Receiver(), "");
  EXPECT_EQ(p.ToString(), R"({"Receiver":null,"Sender":"A"})");
  EXPECT_FALSE(p.NeedResponse());
  EXPECT_EQ(p.Timeout(), 0u);
  Package fresh;
  EXPECT_EQ(fresh.Sequence(), "");
  EXPECT_TRUE(fresh.Root().isObject());
}

TEST(Package, CloneIsDeepCopyShares) {
  Package a;
  a.Set("Sender", std::string("A"));
  a.SetChannelId(3);
  Package shared = a;
  Package deep = a.Clone();
  EXPECT_EQ(shared.ChannelId(), 3);
  EXPECT_EQ(deep.ChannelId(), 0);
  deep.Set("Sender", std::string("B"));
  EXPECT_EQ(a.Sender(), "A");
  shared.Set("Sender", std::string("C"));
  EXPECT_EQ(a.Sender(), "C");
}

TEST(Package, TimeoutIsUnsignedNumber) {
  Package p;
  p.SetUInt("Timeout", 5);
  EXPECT_EQ(p.ToString(), R"({"Timeout":5})");
  EXPECT_EQ(p.Timeout(), 5u);
}

TEST(Package, ParameterIsDeepCopiedBothWays) {
  Parameter in;
  in.Set("x", 1);
  Package p;
  p.SetParameter(in);
  in.Set("x", 2);
  EXPECT_EQ(p.GetParameter().GetInt("x"), 1);
  Parameter out = p.GetParameter();
  out.Set("x", 3);
  EXPECT_EQ(p.GetParameter().GetInt("x"), 1);
}

TEST(Package, MalformedShapesNeverThrow) {
  struct Case {
    const char* text;
    bool parses;
  };
  const Case cases[] = {
      {"[1,2,3]", true}, {"\"text\"", true}, {"42", true}, {"{\"Sender\":{\"a\":1}}", true},
      {"{\"NeedResponse\":\"yes\",\"Timeout\":-4}", true}, {"{oops", false}, {"", false},
  };
  for (const auto& c : cases) {
    Package p;
    EXPECT_EQ(p.Parse(c.text).first, c.parses) << c.text;
    EXPECT_NO_THROW({
      (void)p.Sender();
      (void)p.Receiver();
      (void)p.NeedResponse();
      (void)p.Timeout();
      (void)p.GetParameter();
      (void)p.ToString();
      (void)p.Clone();
      p.Set("MsgType", std::string("Response"));
    }) << c.text;
    EXPECT_FALSE(p.NeedResponse()) << c.text;
  }
}

TEST(Package, ParseClearsAndReportsErrors) {
  Package p;
  p.Set("A", std::string("1"));
  auto r = p.Parse(R"({"B":2})");
  EXPECT_TRUE(r.first);
  EXPECT_FALSE(p.Root().isMember("A"));
  r = p.Parse("{not json");
  EXPECT_FALSE(r.first);
  EXPECT_FALSE(r.second.empty());
}

// A text that does not read whole leaves nothing behind: no member of a cut
// object, nothing of a value nested beyond the reader's depth limit.
TEST(Package, TextThatDoesNotReadWholeLeavesItEmpty) {
  const std::string deep = "{\"Receiver\":\"Business_X\",\"Parameter\":" +
                           std::string(1200, '[') + std::string(1200, ']') + "}";
  const std::string cases[] = {
      R"({"Receiver":"Business_X","NeedResponse":false,"Parameter":{"a":1},)",
      R"({"Receiver":"Business_X","Parameter":{"a":1})",
      deep,
  };
  for (const auto& text : cases) {
    Package p;
    EXPECT_FALSE(p.Parse(text).first) << text.substr(0, 80);
    EXPECT_TRUE(p.Empty()) << text.substr(0, 80);
    EXPECT_EQ(p.Receiver(), "") << text.substr(0, 80);
  }
}

TEST(Package, GenSequenceIsSixDigitsInRange) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string s = Package::GenSequence();
    ASSERT_EQ(s.size(), 6u) << s;
    int v = std::stoi(s);
    ASSERT_GE(v, 100001);
    ASSERT_LE(v, 999999);
    seen.insert(s);
  }
  EXPECT_GT(seen.size(), 1900u);  // random, not a counter stuck at one value
}
