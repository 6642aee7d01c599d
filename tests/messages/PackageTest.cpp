#include "messages/Package.h"
#include "wire/Json.h"
#include "wire/Protocol.h"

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

namespace {

// The same package twice: read from its canonical text (held as text), and
// built as a value (as a package that was written is).
struct TwoForms {
  Package text;
  Package value;
  explicit TwoForms(const std::string& canonical) {
    EXPECT_TRUE(text.Parse(canonical).first);
    EXPECT_EQ(text.CanonicalText(), canonical);
    value.Root() = Package(text).Clone().Root();
    EXPECT_TRUE(value.CanonicalText().empty());
  }
};

const char* const kCanonicalRequests[] = {
    R"({"MsgType":"Request","NeedResponse":true,"Parameter":{"CurrentApp":""},)"
    R"("Receiver":"Business_Platform","ReqType":"Query","Sender":"Business_Bench","Sequence":"SEQ100001",)"
    R"("SessionId":"Business_Bench100001","Timeout":5})",
    R"({"ErrCode":"7","ErrMsg":"old","MsgType":"Request","NeedResponse":1,"Parameter":[1,{"a":null}],)"
    R"("Receiver":7,"Result":"x","Sender":true,"Timeout":-1})",
    R"({"NeedResponse":0,"Parameter":null,"Receiver":"B","Sender":"","Timeout":4294967296})",
    R"({"A":{},"NeedResponse":false,"Parameter":"text","Receiver":{"x":1},"Sender":["S"],"z":[]})",
    R"({"Parameter":{"a":{"b":[]},"b":2},"Sequence":123,"Timeout":true})",
    R"({})",
};

}  // namespace

// A package held as its received text reads, writes its text and answers
// exactly as the same package held as a value.
TEST(Package, HeldTextReadsAsTheValue) {
  for (const char* canonical : kCanonicalRequests) {
    SCOPED_TRACE(canonical);
    TwoForms p(canonical);
    for (const Package* q : {&p.text, &p.value}) {
      EXPECT_EQ(q->ToString(), canonical);
      EXPECT_EQ(q->ToPacket(), p.value.ToPacket());
    }
    EXPECT_EQ(p.text.SessionId(), p.value.SessionId());
    EXPECT_EQ(p.text.Sequence(), p.value.Sequence());
    EXPECT_EQ(p.text.Sender(), p.value.Sender());
    EXPECT_EQ(p.text.Receiver(), p.value.Receiver());
    EXPECT_EQ(p.text.MsgType(), p.value.MsgType());
    EXPECT_EQ(p.text.ReqType(), p.value.ReqType());
    EXPECT_EQ(p.text.Result(), p.value.Result());
    EXPECT_EQ(p.text.ErrCode(), p.value.ErrCode());
    EXPECT_EQ(p.text.ErrMsg(), p.value.ErrMsg());
    EXPECT_EQ(p.text.NeedResponse(), p.value.NeedResponse());
    EXPECT_EQ(p.text.Timeout(), p.value.Timeout());
    EXPECT_EQ(p.text.Empty(), p.value.Empty());
    for (const char* field : {"Receiver", "Sender", "Sequence", "Timeout"}) {
      for (const std::string& probe : {p.value.Receiver(), p.value.Sender(), std::string("All"),
                                       std::string()}) {
        EXPECT_EQ(p.text.FieldIs(field, probe), p.value.FieldIs(field, probe)) << field << probe;
      }
    }
    const Parameter fromText = p.text.GetParameter();
    const Parameter fromValue = p.value.GetParameter();
    EXPECT_EQ(fromText.ToString(), fromValue.ToString());
    for (const char* key : {"a", "b", "CurrentApp", "x"}) {
      EXPECT_EQ(fromText.Has(key), fromValue.Has(key)) << key;
    }
    EXPECT_EQ(fromText.Read(), fromValue.Read());
    EXPECT_EQ(p.text.Clone().ToString(), canonical);
    EXPECT_EQ(p.text.Root(), p.value.Root());
  }
}

// The answer written straight from the request's text is the text of the
// answer made from its value (ends swapped as MakeResponseOf swaps them,
// the dispatch's members over the request's).
TEST(Package, AnswerTextIsTheAnswerMadeFromTheValue) {
  const std::string message = "Action [\"x\"] is not\ndefined \xc3\xa9";
  Json::Value object(Json::objectValue);
  object["CurrentApp"] = "HomepageApp";
  object["list"].append(1.5);
  const Json::Value null;
  struct Members {
    const char* result;
    const char* errCode;
    const std::string* errMsg;
    const Json::Value* parameter;
  };
  const Members answers[] = {
      {"Success", nullptr, nullptr, &object},
      {"Success", nullptr, nullptr, &null},
      {"Failure", "999", &message, nullptr},
      {nullptr, nullptr, nullptr, nullptr},
  };
  for (const char* canonical : kCanonicalRequests) {
    for (const Members& m : answers) {
      SCOPED_TRACE(canonical);
      TwoForms p(canonical);
      TavrinBoard::AnswerMembers members;
      members.result = m.result;
      members.errCode = m.errCode;
      members.errMsg = m.errMsg;
      members.parameter = m.parameter;
      std::string written = "kept|";
      ASSERT_TRUE(p.text.AppendAnswerText(members, &written));
      std::string none;
      EXPECT_FALSE(p.value.AppendAnswerText(members, &none));
      EXPECT_TRUE(none.empty());

      Json::Value& answer = p.value.Root();
      TavrinBoard::wire::MakeResponseOf(answer, p.value.Sender(), p.value.Receiver());
      if (m.result) answer["Result"] = m.result;
      if (m.errCode) answer["ErrCode"] = m.errCode;
      if (m.errMsg) answer["ErrMsg"] = *m.errMsg;
      if (m.parameter) answer["Parameter"] = *m.parameter;
      EXPECT_EQ(written, "kept|" + p.value.ToString());
    }
  }
}

// A held text read on several threads at once: the value is built once,
// and ThreadSanitizer sees no race in it.
TEST(Package, HeldTextBuildsItsValueOnceForEveryReader) {
  Package p;
  ASSERT_TRUE(p.Parse(kCanonicalRequests[0]).first);
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([copy = p, &wrong] {
      const Parameter parameter = copy.GetParameter();
      for (int i = 0; i < 50; ++i) {
        const Package& read = copy;
        if (read.Root()["Sender"].asString() != "Business_Bench" || !parameter.Has("CurrentApp") ||
            !parameter.Read().isMember("CurrentApp")) {
          ++wrong;
        }
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(p.CanonicalText(), kCanonicalRequests[0]);
  // A write ends the held text; a parameter taken before keeps its own.
  const Parameter before = p.GetParameter();
  p.Set("Sender", std::string("Other"));
  EXPECT_TRUE(p.CanonicalText().empty());
  EXPECT_EQ(p.Sender(), "Other");
  ASSERT_TRUE(p.Parse(R"({"Parameter":{"b":2}})").first);
  EXPECT_EQ(before.ToString(), R"({"CurrentApp":""})");
  EXPECT_EQ(p.GetParameter().ToString(), R"({"b":2})");
}

// Each parameter taken from a held package is a deep copy of its own (the
// first lives in the package's block, later ones in blocks of their own),
// and any of them may outlive the package.
TEST(Package, HeldTextParametersAreDeepCopiesThatOutliveIt) {
  Package p;
  ASSERT_TRUE(p.Parse(R"({"Parameter":{"a":1}})").first);
  Parameter first = p.GetParameter();
  Parameter second = p.GetParameter();
  first.Set("a", 2);
  second.Set("b", 3);
  EXPECT_EQ(first.ToString(), R"({"a":2})");
  EXPECT_EQ(second.ToString(), R"({"a":1,"b":3})");
  EXPECT_EQ(p.GetParameter().ToString(), R"({"a":1})");
  EXPECT_EQ(p.ToString(), R"({"Parameter":{"a":1}})");

  Parameter kept;
  {
    Package gone;
    ASSERT_TRUE(gone.Parse(R"({"Parameter":{"x":[1,2]}})").first);
    kept = gone.GetParameter();
  }
  EXPECT_TRUE(kept.Has("x"));
  EXPECT_EQ(kept.ToString(), R"({"x":[1,2]})");
  EXPECT_EQ(kept.Read()["x"][1].asInt(), 2);
}
