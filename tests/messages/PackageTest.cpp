#include "messages/Package.h"
#include "wire/Json.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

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

// Reading never writes: a missing member stays missing, a null package stays
// null, through every getter.
TEST(Package, ReadsLeaveThePackageAsItWas) {
  Package p;
  p.Set("Sender", std::string("A"));
  const Package& read = p;
  EXPECT_EQ(read.Receiver(), "");
  EXPECT_EQ(read.Sequence(), "");
  EXPECT_FALSE(read.NeedResponse());
  EXPECT_EQ(read.Timeout(), 0u);
  EXPECT_TRUE(read.GetParameter().Root().isNull());
  EXPECT_EQ(p.ToString(), R"({"Sender":"A"})");
  EXPECT_EQ(p.Clone().ToString(), R"({"Sender":"A"})");

  Package fresh;
  EXPECT_EQ(fresh.Sequence(), "");
  EXPECT_EQ(fresh.ErrMsg(), "");
  (void)fresh.GetParameter();
  EXPECT_TRUE(fresh.Root().isNull());
  EXPECT_EQ(fresh.ToString(), "null");
}

// Members of another JSON type read as the getters convert them: numbers and
// booleans as their text (a numeric Sequence still finds its session), and
// numbers as flags and counts.
TEST(Package, NumbersAndBooleansReadAsText) {
  Package p;
  ASSERT_TRUE(p.Parse(R"({"Sequence":123456,"SessionId":true,"Sender":-7,"Receiver":2.5,)"
                      R"("ErrCode":998,"Result":false,"NeedResponse":1,"Timeout":7.0})")
                  .first);
  const std::string before = p.ToString();
  EXPECT_EQ(p.Sequence(), "123456");
  EXPECT_EQ(p.SessionId(), "true");
  EXPECT_EQ(p.Sender(), "-7");
  EXPECT_EQ(p.Receiver(), "2.5");
  EXPECT_EQ(p.ErrCode(), "998");
  EXPECT_EQ(p.Result(), "false");
  EXPECT_TRUE(p.NeedResponse());
  EXPECT_EQ(p.Timeout(), 7u);
  ASSERT_TRUE(p.Parse(R"({"NeedResponse":0,"Timeout":true})").first);
  EXPECT_FALSE(p.NeedResponse());
  EXPECT_EQ(p.Timeout(), 1u);
  EXPECT_EQ(before.find("null"), std::string::npos);
}

// The plugin reads NeedResponse as the router does (wire::Flag): a number
// other than 0 asks for an answer on both sides.
TEST(Package, NeedResponseAgreesWithTheRoutersFlag) {
  for (const char* member : {"true", "false", "1", "0", "-3", "0.0", "0.25", "\"yes\"", "null", "[1]"}) {
    Package p;
    ASSERT_TRUE(p.Parse(std::string("{\"NeedResponse\":") + member + "}").first) << member;
    EXPECT_EQ(p.NeedResponse(), TavrinBoard::wire::Flag(p.Root(), "NeedResponse")) << member;
  }
}

// Copies of one package read on several threads at once: with reads that
// never write, ThreadSanitizer sees no race (an inserting read of a missing
// member would be a write to the shared value).
TEST(Package, CopiesReadOnSeveralThreadsAtOnce) {
  Package p;
  ASSERT_TRUE(p.Parse(R"({"Sender":"Business_A","Sequence":"SEQ100001","Parameter":{"x":1}})").first);
  const std::string text = p.ToString();
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([copy = p, &wrong] {
      for (int i = 0; i < 200; ++i) {
        if (copy.Sender() != "Business_A" || !copy.Receiver().empty() || copy.NeedResponse() ||
            copy.ErrMsg() != "" || copy.GetParameter().Root()["x"].asInt() != 1) {
          ++wrong;
        }
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(p.ToString(), text);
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
