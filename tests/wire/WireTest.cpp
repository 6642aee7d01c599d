// The wire module: cutting and writing frames, JSON text, and the packages
// every side of the bus makes alike.
#include "wire/Frame.h"
#include "wire/Json.h"
#include "wire/JsonIndex.h"
#include "wire/JsonScan.h"
#include "wire/Protocol.h"
#include "wire/StringBuf.h"

#include "support/Json.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace TavrinBoard;
using namespace TavrinBoard::wire;

namespace {

// Bad JSON in a test fails it.
Json::Value J(const std::string& text) { return dorrit_test::ParseJson(text); }

// ------------------------------------------------------------ cutting frames

// What one channel makes of a byte stream arriving in pieces: the queued
// payloads and the discard reports, one per TakePacket call that dropped bytes.
struct Cut {
  std::vector<std::string> payloads;
  std::vector<std::string> discarded;
};

// Writes each piece through a std::ostream, then calls TakePacket until it returns false. What is
// left of a cut frame stays in buf, so a later call with the same buffer goes on from there.
Cut Feed(StringBuf& buf, const std::vector<std::string>& pieces) {
  Cut cut;
  std::ostream out(&buf);
  for (const std::string& piece : pieces) {
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    for (;;) {
      std::string payload, discarded;
      bool taken = buf.TakePacket(payload, discarded);
      // Checked before the return value: a call can drop bytes and still find no whole frame, as
      // with the stream of nine digits, and its report would be lost after the break.
      if (!discarded.empty()) cut.discarded.push_back(discarded);
      if (!taken) break;
      // True with an empty payload is a frame of length 0. It is left out of the result but does
      // not end the loop, since a full frame may stand right behind it.
      if (!payload.empty()) cut.payloads.push_back(payload);
    }
  }
  return cut;
}

Cut Feed(const std::vector<std::string>& pieces) {
  StringBuf buf;
  return Feed(buf, pieces);
}

const std::string kTwelve = R"({"a":"1234"})";  // 12 bytes
// A header declaring one byte more than any frame may hold.
const std::string kOverLong = "\n" + std::to_string(StringBuf::kMaxFrameBytes + 1) + "\n";

struct FrameCase {
  const char* name;
  std::string stream;
  std::vector<std::string> payloads;
  std::vector<std::string> discarded;
};

class TakePacketTest : public ::testing::TestWithParam<FrameCase> {};

// With the stream in a single piece the discard reports are compared exactly, so stray bytes that
// stand together must come out as one report.
TEST_P(TakePacketTest, WholeStream) {
  const FrameCase& c = GetParam();
  Cut cut = Feed({c.stream});
  EXPECT_EQ(cut.payloads, c.payloads);
  EXPECT_EQ(cut.discarded, c.discarded);
}

// The same stream split at every point into two pieces, and at every pair of
// points into three, yields the same payloads.
TEST_P(TakePacketTest, SplitAnywhere) {
  // Only payloads are compared, since a split inside stray bytes may divide their report between
  // calls. The work grows with the square of the length: the 16 bytes of case one give 17 two-way
  // and 153 three-way splits.
  const FrameCase& c = GetParam();
  const std::string& s = c.stream;
  for (size_t i = 0; i <= s.size(); ++i) {
    Cut two = Feed({s.substr(0, i), s.substr(i)});
    ASSERT_EQ(two.payloads, c.payloads) << c.name << " split at " << i;
    for (size_t j = i; j <= s.size(); ++j) {
      Cut three = Feed({s.substr(0, i), s.substr(i, j - i), s.substr(j)});
      ASSERT_EQ(three.payloads, c.payloads) << c.name << " split at " << i << "," << j;
    }
  }
}

// These cases pin the header down: a line feed, up to eight digits, a line feed. A ninth digit or
// a letter breaks it, and bytes are dropped until a line feed opens a good header: in letter in
// length, \n1x goes and the next line feed starts the frame of {}. Spare line feeds and frames of
// length 0 yield neither payload nor report. A length over the bound is not waited for, so it
// cannot hold up the frames behind it.
INSTANTIATE_TEST_SUITE_P(
    Table, TakePacketTest,
    ::testing::Values(
        FrameCase{"one", "\n12\n" + kTwelve, {kTwelve}, {}},
        FrameCase{"two", MakeFrame("{}") + MakeFrame(kTwelve), {"{}", kTwelve}, {}},
        FrameCase{"stray letters", "abc" + MakeFrame(kTwelve), {kTwelve}, {"abc"}},
        FrameCase{"line feeds", "\n\n\n5\nhello", {"hello"}, {}},
        FrameCase{"leading zeros", "\n0012\n" + kTwelve, {kTwelve}, {}},
        FrameCase{"eight digits", "\n00000002\n{}", {"{}"}, {}},
        FrameCase{"nine digits", "\n000000002\n{}", {}, {"\n000000002\n{}"}},
        FrameCase{"digit first", "7" + MakeFrame("{}"), {"{}"}, {"7"}},
        FrameCase{"letter in length", "\n1x" + MakeFrame("{}"), {"{}"}, {"\n1x"}},
        FrameCase{"zero length then frame", "\n0\n" + MakeFrame(kTwelve), {kTwelve}, {}},
        FrameCase{"zero lengths between", MakeFrame("{}") + "\n0\n\n00\n" + MakeFrame("[]"), {"{}", "[]"},
                  {}},
        FrameCase{"payload with line feed", MakeFrame("a\nb"), {"a\nb"}, {}},
        FrameCase{"garbage between", MakeFrame("{}") + "zz" + MakeFrame("[]"), {"{}", "[]"}, {"zz"}},
        // A header declaring more than the bound is stray bytes, whatever follows.
        FrameCase{"longest header", "\n99999999\n" + MakeFrame(kTwelve) + MakeFrame("{}"),
                  {kTwelve, "{}"}, {"\n99999999\n"}},
        FrameCase{"one past the bound", kOverLong + MakeFrame("{}"), {"{}"}, {kOverLong}},
        FrameCase{"over-long header then its payload", kOverLong + "{\"a\":1}" + MakeFrame("{}"),
                  {"{}"}, {kOverLong + "{\"a\":1}"}},
        FrameCase{"over-long header after a frame", MakeFrame("[]") + kOverLong + MakeFrame("{}"),
                  {"[]", "{}"}, {kOverLong}}));

TEST(StringBufTest, PartialFrameWaitsForTheRest) {
  StringBuf buf;
  // Eight bytes arrive, four of header and four of payload, and all stay unread: the header is not
  // consumed until the twelve payload bytes are there.
  Cut cut = Feed(buf, {"\n12\n{\"a\""});
  EXPECT_TRUE(cut.payloads.empty());
  EXPECT_TRUE(cut.discarded.empty());
  EXPECT_EQ(buf.Unread(), 8u);
  cut = Feed(buf, {":\"1234\"}"});
  EXPECT_EQ(cut.payloads, std::vector<std::string>{kTwelve});
  EXPECT_EQ(buf.Unread(), 0u);
}

TEST(StringBufTest, TakeUnreadDropsACutFrameSoTheNextStreamIsClean) {
  StringBuf buf;
  // Seven of forty payload bytes are here. Were they left in the buffer, the 16 bytes of the next
  // frame would count as payload of this one, making 23 of 40, and nothing would come out.
  Feed(buf, {"\n40\n{\"cut\":"});
  EXPECT_EQ(buf.TakeUnread(), "\n40\n{\"cut\":");
  EXPECT_EQ(buf.Unread(), 0u);
  Cut cut = Feed(buf, {MakeFrame(kTwelve)});
  EXPECT_EQ(cut.payloads, std::vector<std::string>{kTwelve});
  EXPECT_TRUE(cut.discarded.empty());
}

// Long streams in receive-sized pieces: the buffer grows for a large frame,
// reclaims consumed space for many small ones, and never loses or reorders
// a byte.
TEST(StringBufTest, GrowsAndReclaimsWithoutLosingBytes) {
  std::string stream;
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    // The product comes before the remainder, so i = 50 gives 1850 % 1500 = 350 and a size of 550.
    // The one frame of 30000 forces growth early, with small ones following.
    size_t size = i == 7 ? 30000 : 200 + static_cast<size_t>(i * 37 % 1500);
    std::string payload(size, static_cast<char>('a' + i % 26));
    payload += std::to_string(i);
    expected.push_back(payload);
    stream += MakeFrame(payload);
  }
  std::vector<std::string> pieces;
  for (size_t at = 0; at < stream.size(); at += 8192) pieces.push_back(stream.substr(at, 8192));
  StringBuf buf;
  EXPECT_EQ(buf.Capacity(), StringBuf::kInitialCapacity);
  Cut cut = Feed(buf, pieces);
  EXPECT_EQ(cut.payloads, expected);
  EXPECT_TRUE(cut.discarded.empty());
  // The stream is far longer than 50000 bytes, so a buffer that did not reuse the space of taken
  // frames would go past the limit.
  EXPECT_LE(buf.Capacity(), 50000u);  // reclaimed, not grown for every piece
}

// The largest frame the bound allows is taken, in receive-sized pieces; the
// buffer it grew is given back, and the frames after it are cut as before.
TEST(StringBufTest, FrameAtTheBoundIsTakenAndItsMemoryGivenBack) {
  // The checks on returned memory make sense only while the largest frame exceeds what a buffer
  // may keep, so a change of either constant shows here first.
  ASSERT_GT(StringBuf::kMaxFrameBytes, StringBuf::kKeptCapacity);
  const std::string large(StringBuf::kMaxFrameBytes, 'x');
  const std::string stream = MakeFrame(large) + MakeFrame(kTwelve);
  std::vector<std::string> pieces;
  for (size_t at = 0; at < stream.size(); at += 65536) pieces.push_back(stream.substr(at, 65536));
  StringBuf buf;
  Cut cut = Feed(buf, pieces);
  ASSERT_EQ(cut.payloads.size(), 2u);
  EXPECT_TRUE(cut.payloads[0] == large);  // not printed: megabytes
  EXPECT_EQ(cut.payloads[1], kTwelve);
  EXPECT_TRUE(cut.discarded.empty());
  EXPECT_EQ(buf.Capacity(), StringBuf::kInitialCapacity);

  // A large frame cut off by a lost connection gives its memory back too.
  Feed(buf, {MakeFrame(large).substr(0, 200000)});
  // The frame is incomplete, so the buffer must hold all 200000 bytes, header included. No frame
  // is taken, so it is TakeUnread itself that has to shrink the buffer.
  EXPECT_GE(buf.Capacity(), 200000u);
  EXPECT_EQ(buf.TakeUnread().size(), 200000u);
  EXPECT_EQ(buf.Capacity(), StringBuf::kInitialCapacity);
  EXPECT_EQ(Feed(buf, {MakeFrame(kTwelve)}).payloads, std::vector<std::string>{kTwelve});
}

// A buffer grown by a mid-sized frame keeps what it grew: the next frames
// of that size need no new growth. Only frames beyond kKeptCapacity give
// their memory back (above).
TEST(StringBufTest, AMidSizedFrameKeepsTheCapacityItGrew) {
  const std::string mid(30000, 'm');
  ASSERT_LT(mid.size(), StringBuf::kKeptCapacity);
  std::vector<std::string> pieces;
  const std::string stream = MakeFrame(mid);
  for (size_t at = 0; at < stream.size(); at += 4096) pieces.push_back(stream.substr(at, 4096));
  StringBuf buf;
  Cut cut = Feed(buf, pieces);
  ASSERT_EQ(cut.payloads.size(), 1u);
  // Read after the frame was taken, so it is the capacity kept and not a passing peak. Equality in
  // the rounds below rules out both new growth and shrinking.
  const size_t grown = buf.Capacity();
  EXPECT_GE(grown, mid.size());
  for (int round = 0; round < 3; ++round) {
    cut = Feed(buf, pieces);
    ASSERT_EQ(cut.payloads.size(), 1u);
    EXPECT_TRUE(cut.payloads[0] == mid);
    EXPECT_EQ(buf.Capacity(), grown) << "round " << round;
  }
}

// A frame that is taken while the next one is still arriving keeps the
// unread part when the buffer shrinks.
TEST(StringBufTest, ShrinkingKeepsTheUnreadBytes) {
  const std::string large(200000, 'y');
  const std::string next = MakeFrame(kTwelve);
  StringBuf buf;
  // The five extra bytes are \n12\n and the opening brace. They are unread when the large frame is
  // taken, so a shrink that did not move them would break the next frame.
  Cut cut = Feed(buf, {MakeFrame(large) + next.substr(0, 5)});
  ASSERT_EQ(cut.payloads.size(), 1u);
  EXPECT_EQ(buf.Capacity(), StringBuf::kInitialCapacity);
  EXPECT_EQ(buf.Unread(), 5u);
  cut = Feed(buf, {next.substr(5)});
  EXPECT_EQ(cut.payloads, std::vector<std::string>{kTwelve});
}

// ------------------------------------------------------------ frames for the tools
// TakeFrame, as the router and the bus client cut frames: frames of length
// 0 are skipped within one call.

struct ReaderCase {
  // Becomes part of the gtest test name through the lambda below, so it may hold only letters,
  // digits and underscores and must be unique in the suite. The names in FrameCase serve only as
  // failure text and may hold spaces.
  const char* name;
  std::vector<std::string> chunks;     // appended one after the other
  std::vector<std::string> payloads;   // expected, in order
  std::string discarded;               // all bytes reported as dropped
};

class TakeFrameTest : public ::testing::TestWithParam<ReaderCase> {};

// The discard string lives across calls, and TakeFrame must add to it and not reset it: in
// stray_letters the second call finds nothing, yet abc must still be there at the end.
TEST_P(TakeFrameTest, CutsFrames) {
  const ReaderCase& c = GetParam();
  StringBuf reader;
  std::vector<std::string> got;
  std::string discarded;
  for (const auto& chunk : c.chunks) {
    reader.Append(chunk.data(), chunk.size());
    std::string payload;
    while (reader.TakeFrame(payload, discarded)) got.push_back(payload);
  }
  EXPECT_EQ(got, c.payloads);
  EXPECT_EQ(discarded, c.discarded);
}

// In nine_digits the ninth digit breaks the header, so the line feed behind it is not in the
// report but counts as a spare one. In over_long_split the header is complete with eight digits
// and is dropped with both its line feeds. incomplete_waits has five of ten bytes, which is
// neither a payload nor a discard.
INSTANTIATE_TEST_SUITE_P(
    Cases, TakeFrameTest,
    ::testing::Values(
        ReaderCase{"one", {"\n12\n{\"a\":\"bcde\"}"}, {"{\"a\":\"bcde\"}"}, ""},
        ReaderCase{"split_in_header", {"\n1", "2\n{\"a\":", "\"bcde\"}"}, {"{\"a\":\"bcde\"}"}, ""},
        ReaderCase{"split_after_opening", {"\n", "12\n{\"a\":\"bcde\"}"}, {"{\"a\":\"bcde\"}"}, ""},
        ReaderCase{"two_in_one", {"\n2\n{}\n3\n[1]"}, {"{}", "[1]"}, ""},
        ReaderCase{"leading_zeros", {"\n0002\n{}"}, {"{}"}, ""},
        ReaderCase{"stray_letters", {"abc\n2\n{}"}, {"{}"}, "abc"},
        ReaderCase{"extra_line_feeds", {"\n\n\n5\nhello"}, {"hello"}, ""},
        ReaderCase{"nine_digits", {"\n123456789\n\n2\n{}"}, {"{}"}, "\n123456789"},
        ReaderCase{"over_long_split", {"\n9999", "9999\n\n2", "\n{}"}, {"{}"}, "\n99999999\n"},
        ReaderCase{"letter_in_length", {"\n1x\n2\n{}"}, {"{}"}, "\n1x"},
        ReaderCase{"zero_length_goes_on", {"\n0\n\n2\n{}"}, {"{}"}, ""},
        ReaderCase{"incomplete_waits", {"\n10\n12345"}, {}, ""},
        ReaderCase{"incomplete_completes", {"\n10\n12345", "67890"}, {"1234567890"}, ""}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

TEST(TakeFrame, EverySplitPointYieldsTheSameFrame) {
  const std::string payloadText = "{\"Sender\":\"A\",\"x\":[1,2,3]}";
  const std::string frame = MakeFrame(payloadText);
  // The frame has 30 bytes, 4 of header and 26 of payload. cut runs from 1 to 29, so the first
  // part is never empty and never whole, and the first TakeFrame must return false without
  // dropping or consuming anything.
  for (size_t cut = 1; cut < frame.size(); ++cut) {
    StringBuf reader;
    std::string payload;
    std::string discarded;
    reader.Append(frame.data(), cut);
    EXPECT_FALSE(reader.TakeFrame(payload, discarded)) << cut;
    reader.Append(frame.data() + cut, frame.size() - cut);
    ASSERT_TRUE(reader.TakeFrame(payload, discarded)) << cut;
    EXPECT_EQ(payload, payloadText) << cut;
    EXPECT_EQ(discarded, "") << cut;
  }
}

TEST(Packages, RegistrationHasExactlyTheRegistrationFields) {
  const Json::Value r = MakeRegistration("dorrit-bus-123456");
  // jsoncpp gives member names in sorted order, so the list is alphabetical, and comparing all of
  // it also catches a field too many.
  EXPECT_EQ(r.getMemberNames(), (std::vector<std::string>{"MsgType", "Receiver", "ReqType",
                                                           "Sender", "Sequence", "SessionId",
                                                           "Timeout"}));
  EXPECT_EQ(r["ReqType"].asString(), "RegTrace");
  EXPECT_EQ(r["Receiver"].asString(), "Platform");
  EXPECT_EQ(r["Sender"].asString(), "dorrit-bus-123456");
  EXPECT_EQ(r["MsgType"].asString(), "Request");
  ASSERT_TRUE(r["Timeout"].isUInt());
  EXPECT_EQ(r["Timeout"].asUInt(), 5u);
  // isUInt and asUInt in jsoncpp also accept a double such as 5.0, so the written text is compared
  // as well.
  EXPECT_EQ(CompactJson(r["Timeout"]), "5");
  EXPECT_EQ(r["SessionId"].asString().size(), std::string("dorrit-bus-123456").size() + 6);
}

TEST(Packages, SequenceNumbersHaveSixDigits) {
  for (int i = 0; i < 2000; ++i) {
    const std::string s = GenSequence();
    ASSERT_EQ(s.size(), 6u) << s;
    const int v = std::stoi(s);
    ASSERT_GE(v, 100001);
    ASSERT_LE(v, 999999);
  }
}

TEST(Packages, SuccessResponseSwapsTheEnds) {
  Json::Value request = MakeRequest("Business_Platform", "Business_ChromeApp", "Event",
                                    J(R"({"Action":"Activate"})"), true, 5);
  const Json::Value r = MakeSuccessResponse(request);
  EXPECT_EQ(r["Sender"].asString(), "Business_ChromeApp");
  EXPECT_EQ(r["Receiver"].asString(), "Business_Platform");
  EXPECT_EQ(r["MsgType"].asString(), "Response");
  EXPECT_EQ(r["Result"].asString(), "Success");
  // Sequence and SessionId must come back unchanged, since the side that asked has to find its
  // request again; the bridge looks answers up by Sequence.
  EXPECT_EQ(r["Sequence"], request["Sequence"]);
  EXPECT_EQ(r["SessionId"], request["SessionId"]);
  request.removeMember("Sender");
  EXPECT_EQ(MakeSuccessResponse(request)["Receiver"].asString(), "All");
}

TEST(Json, LenientReadsOfOddShapes) {
  const Json::Value odd = J(R"({"Sender":7,"NeedResponse":"yes","Parameter":[1],"Receiver":{}})");
  // Text turns a number into its text, while an object reads as empty. jsoncpp allows a lookup by
  // name only on an object or null, so for the array below the helper has to check the root first.
  EXPECT_EQ(Text(odd, "Sender"), "7");
  EXPECT_EQ(Text(odd, "Receiver"), "");
  EXPECT_FALSE(Flag(odd, "NeedResponse"));
  EXPECT_EQ(Text(J("[1,2]"), "Sender"), "");
}

// A flag is a boolean or a number other than 0; nothing else counts.
TEST(Json, FlagsOfEveryShape) {
  // member is raw JSON put behind the colon, so the quoted entries are strings. 0.5 must count as
  // set, which a cast to an integer before the test against 0 would miss.
  const struct {
    const char* member;
    bool flag;
  } cases[] = {
      {"true", true},  {"false", false}, {"1", true},      {"0", false},    {"-1", true},
      {"0.0", false},  {"0.5", true},    {"2e3", true},    {"\"true\"", false}, {"\"1\"", false},
      {"null", false}, {"[1]", false},   {"{\"a\":1}", false},
  };
  for (const auto& c : cases) {
    const Json::Value object = J(std::string("{\"NeedResponse\":") + c.member + "}");
    EXPECT_EQ(Flag(object, "NeedResponse"), c.flag) << c.member;
  }
  EXPECT_FALSE(Flag(J("{}"), "NeedResponse"));
  EXPECT_FALSE(Flag(J("[true]"), "NeedResponse"));
}

struct NameCase {
  const char* in;
  const char* business;
  const char* app;
};

// The prefix counts only at the start: X_Business_Y gets one more, and AppName takes off just the
// first, giving X_Business_Y again. BusinessName leaves All and a name that already has the prefix
// as they are.
TEST(Packages, BusinessAndApplicationNames) {
  for (const NameCase& c : std::vector<NameCase>{{"ChromeApp", "Business_ChromeApp", "ChromeApp"},
                                                 {"Business_ChromeApp", "Business_ChromeApp", "ChromeApp"},
                                                 {"All", "All", "All"},
                                                 {"X_Business_Y", "Business_X_Business_Y", "X_Business_Y"}}) {
    EXPECT_EQ(BusinessName(c.in), c.business) << c.in;
    EXPECT_EQ(AppName(BusinessName(c.in)), c.app) << c.in;
  }
}

// Only string members count for StringMember; Member never inserts.
TEST(Json, StringMemberAndMemberOfOddShapes) {
  const Json::Value odd = J(R"({"Sender":7,"Receiver":"B","Flag":true})");
  // Text gives 7 for the same member. StringMember returns an empty string, so a caller cannot
  // tell a wrong type from an empty text.
  EXPECT_EQ(StringMember(odd, "Sender"), "");
  EXPECT_EQ(StringMember(odd, "Receiver"), "B");
  EXPECT_EQ(StringMember(odd, "Flag"), "");
  EXPECT_EQ(StringMember(J("[\"Sender\"]"), "Sender"), "");
  EXPECT_TRUE(Member(odd, "Missing").isNull());
  EXPECT_FALSE(odd.isMember("Missing"));
  EXPECT_TRUE(Member(J("3"), "Sender").isNull());
}

// The compact text is JsonCpp's compact writer's, byte for byte, for every
// kind of value: the members in their byte order, the escapes, the numbers.
TEST(Json, CompactTextIsJsonCppsByteForByte) {
  Json::StreamWriterBuilder jsoncpp;
  jsoncpp["indentation"] = "";
  Json::Value built(Json::objectValue);
  built["z"] = Json::Value(Json::arrayValue);
  built["a"]["nested"] = Json::Value(Json::objectValue);
  built["real"] = 0.1;
  built["whole real"] = 3.0;
  built["big"] = Json::Value(Json::UInt64(18446744073709551615ULL));
  built["small"] = Json::Value(Json::Int64(-9223372036854775807LL - 1));
  built[std::string("nul\0key", 7)] = std::string("a\0b", 3);
  built["del"] = "\x7f";
  built["bad utf-8"] = "\xff\xfe";
  built["astral"] = "\xF0\x9F\x98\x80";
  const Json::Value cases[] = {
      J(R"({"b":[1, 2],"a":"\u00e9","c":{"y":null,"x":true,"w":false}})"),
      J(R"({"Quote":"say \"hi\"\\ \/ \b\f\n\r\t \u0001 \u001f","":""})"),
      J(R"([[],{},[[]],[{}],"",0,-0,-1,1e3,1.5,-2.25e-8,123456789012345678901234567890])"),
      J(R"({"Z":1,"a":2,"B":3,"aa":4,"a\u00e9":5})"),
      J(R"("just a text")"), J("null"), J("true"), J("-12"), J("0.30000000000000004"),
      built,
  };
  for (const Json::Value& value : cases) {
    EXPECT_EQ(CompactJson(value), Json::writeString(jsoncpp, value));
  }
}

// What the bus reads is what JsonCpp's reader reads, to the same value of
// the same types, and both refuse the same texts: plain texts and the ones
// its own reader leaves to JsonCpp's.
TEST(Json, ReadsAsJsonCppReads) {
  Json::CharReaderBuilder jsoncpp;
  jsoncpp["collectComments"] = false;
  const std::string texts[] = {
      R"({"Sender":"Business_A","Receiver":"Business_Platform","NeedResponse":true,"Timeout":5,)"
      R"("Parameter":{"CurrentApp":""},"Sequence":"123","Empty":{},"List":[]})",
      " { \"a\" : [ 1 , -2 , null , false ] ,\r\n\t\"b\":{}}  ",
      R"({"a":1,"a":2})", R"({"a":{"x":1},"a":[3]})", R"([1,[2,[3,[4]]]])",
      "123456789012345678", "-123456789012345678", "1234567890123456789", "9223372036854775808",
      "18446744073709551616", "0", "-0", "01", "1.5", "1e2", "-", "1x", "truex", "[truex]",
      R"({"a":"\u00e9\n"})", R"({"k\"q":1})", "{\"a\":1,}", "[1,]", "{\"a\" 1}",
      "\xEF\xBB\xBF{}", "{} trailing", "// c\n{}", "{\"a\":\"raw \x01 \xff bytes\"}",
      std::string("{\"nul\":\"a\0b\"}", 14), "", "   ", "{", "[", "\"open", "{\"a\":}",
      std::string(70, '[') + std::string(70, ']'), std::string(2000, '['),
      // Escapes, which the bus's reader decodes itself, except \u0000 and
      // surrogates (pairs, lone halves), which it leaves to JsonCpp's.
      R"({"a\tb":"\"\\\/\b\f\n\r\t","\u0041":"\u00e9\u20ac\u007f","x":["\u0001"]})",
      R"({"k":"\u0000"})", R"({"k":"\ud83d\ude00"})", R"({"k":"\ud83d"})", R"({"k":"\ude00x"})",
      R"({"k":"\u12"})", R"({"k":"\x"})", R"({"a\u0062":1,"ab":2})",
  };
  for (const std::string& text : texts) {
    std::unique_ptr<Json::CharReader> reader(jsoncpp.newCharReader());
    Json::Value theirs;
    std::string theirErrors;
    bool theirOk = false;
    try {
      theirOk = reader->parse(text.data(), text.data() + text.size(), &theirs, &theirErrors);
    } catch (const std::exception&) {
    }
    Json::Value ours;
    std::string errors;
    EXPECT_EQ(ParseJsonText(text, &ours, &errors), theirOk) << text.substr(0, 80);
    if (theirOk) {
      EXPECT_EQ(ours, theirs) << text.substr(0, 80);
    }
    // The same text as a view into a larger buffer: read to the view's end,
    // not to the buffer's.
    const std::string buffer = text + "]} 1";
    Json::Value viewed;
    EXPECT_EQ(ReadJsonView(std::string_view(buffer).substr(0, text.size()), &viewed),
              theirOk) << text.substr(0, 80);
    EXPECT_EQ(viewed, theirOk ? theirs : Json::Value()) << text.substr(0, 80);
  }
}

// A text taken as canonical is exactly what the writer writes for the value
// read from it, so it may stand for that text (log lines, answers); the
// index of an object's members points at their names and values.
TEST(Json, CanonicalTextsAreTheWritersOwn) {
  struct Case {
    std::string text;
    bool canonical;
  };
  const std::vector<Case> cases = {
      {R"({"MsgType":"Request","NeedResponse":true,"Parameter":{"CurrentApp":""},)"
       R"("ReqType":"Query","Sequence":"SEQ100001","Timeout":5})", true},
      {R"({"":0,"A":[],"B":{},"a":[1,-2,null,false,"x",[{}]],"aa":-123456789012345678})", true},
      {"{}", true}, {"[]", true}, {"null", true}, {"\"text\"", true}, {"0", true},
      {"\"del \x7f\"", true},
      // Not the writer's text: it would write these otherwise.
      {R"({"b":1,"a":2})", false},         // order
      {R"({"a":1,"a":2})", false},         // a repeated name
      {R"({"a": 1})", false}, {" {}", false}, {"{}\n", false},
      {R"({"a":"\u0041"})", false},         // an escape of a plain byte
      {R"({"a":"\n"})", false},             // an escape the writer would write too
      {"{\"a\":\"\xc3\xa9\"}", false},  // written as \u00e9
      {R"({"a":1.5})", false}, {R"({"a":1e2})", false}, {R"({"a":-0})", false},
      {R"({"a":1234567890123456789})", false},
      {R"({"a":1,})", false}, {"{\"a\":\"open", false},
  };
  Json::StreamWriterBuilder jsoncpp;
  jsoncpp["indentation"] = "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsCanonicalJson(c.text), c.canonical);
    Json::Value value;
    if (c.canonical) {
      ASSERT_TRUE(ParseJson(c.text, &value, nullptr));
      EXPECT_EQ(Json::writeString(jsoncpp, value), c.text);
    }
    ObjectIndex index;
    const bool indexed = IndexCanonicalObject(c.text, &index);
    EXPECT_EQ(indexed, c.canonical && value.isObject());
    if (!indexed) continue;
    ASSERT_EQ(index.count, value.size());
    size_t i = 0;
    for (auto it = value.begin(); it != value.end(); ++it, ++i) {
      const IndexedMember& m = index.members[i];
      EXPECT_EQ(c.text.substr(m.keyBegin, m.keyLength), it.name());
      EXPECT_EQ(c.text.substr(m.valueBegin, m.valueLength), Json::writeString(jsoncpp, *it));
      EXPECT_EQ(std::string(CanonicalAsText(c.text.substr(m.valueBegin, m.valueLength), m.kind)),
                AsText(*it));
    }
  }
  // More members than the index holds: canonical, not indexed.
  std::string many = "{";
  for (char k = 'a'; k < 'a' + static_cast<char>(kMaxIndexedMembers) + 1; ++k) {
    many += std::string(many.size() > 1 ? "," : "") + "\"" + k + "\":1";
  }
  many += "}";
  ObjectIndex index;
  EXPECT_TRUE(IsCanonicalJson(many));
  EXPECT_FALSE(IndexCanonicalObject(many, &index));
}

TEST(Json, CompactTextAndOneLineErrors) {
  EXPECT_EQ(CompactJson(J(R"({"b":[1, 2],"a":"\u00e9"})")), R"({"a":"\u00e9","b":[1,2]})");
  Json::Value kept = J("[1]");
  std::string error;
  // ParseJson folds the reader's report into one line, while ParseJsonText below hands it on with
  // its line breaks.
  EXPECT_FALSE(ParseJson("{\"a\":", &kept, &error));
  EXPECT_EQ(kept, J("[1]"));  // untouched on failure
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  std::string raw;
  Json::Value into;
  EXPECT_FALSE(ParseJsonText("{\"a\":", &into, &raw));
  EXPECT_NE(raw.find('\n'), std::string::npos) << raw;  // the reader's own report
}

// The response of a request copy: the ends swapped whatever else it holds.
TEST(Packages, MakeResponseOfSwapsTheEnds) {
  struct Case {
    const char* request;
    const char* sender;
    const char* receiver;
  };
  // In jsoncpp null becomes an object once a member is set. An empty request sender turns into All
  // as the receiver, whereas an empty request receiver stays empty as the sender.
  for (const Case& c : std::vector<Case>{{R"({"Sender":"A","Receiver":"B","X":1})", "B", "A"},
                                         {R"({"Receiver":"B"})", "B", "All"},
                                         {"null", "", "All"}}) {
    Json::Value p = J(c.request);
    MakeResponseOf(p, Text(p, "Sender"), Text(p, "Receiver"));
    EXPECT_EQ(p["MsgType"].asString(), "Response") << c.request;
    EXPECT_EQ(p["Sender"].asString(), c.sender) << c.request;
    EXPECT_EQ(p["Receiver"].asString(), c.receiver) << c.request;
  }
  Json::Value array = J("[1]");
  MakeResponseOf(array, "A", "B");
  EXPECT_EQ(array, J("[1]"));  // not an object: left as it is
}

TEST(Packages, SequencesAndSessionIds) {
  const std::string seq = NewSequence();
  ASSERT_EQ(seq.size(), 9u);
  EXPECT_EQ(seq.compare(0, 3, "SEQ"), 0);
  const std::string id = NewSessionId("Business_X");
  ASSERT_EQ(id.size(), 16u);
  EXPECT_EQ(id.compare(0, 10, "Business_X"), 0);
  EXPECT_EQ(id.find_first_not_of("0123456789", 10), std::string::npos);
}

TEST(Frames, MakeFrameAndPrintable) {
  // An empty payload still makes a frame, one of length 0, which the readers above skip; an empty
  // message thus does not reach the other end.
  EXPECT_EQ(MakeFrame(""), "\n0\n");
  EXPECT_EQ(MakeFrame(std::string(20, 'x')), "\n20\n" + std::string(20, 'x'));
  // The backslash is doubled, so an escape cannot be confused with the same characters in the
  // data. \xff must give two hex digits, which fails if a signed char is widened with its sign.
  EXPECT_EQ(Printable("a\n\r\t\\\x01\xff"), "a\\n\\r\\t\\\\\\x01\\xFF");
  EXPECT_EQ(Printable("abcdef", 3), "abc...");
}

}  // namespace

// ------------------------------------------------------------ routing scan

// The scan either reads the same members as the full reader, or is unsure;
// it must never take for an object what the reader does not.
struct ScanCase {
  const char* text;
  bool sure;
};

TEST(RouteScan, AgreesWithTheFullReaderOrIsUnsure) {
  // For a member given twice the last one counts, even if it is no string: Receiver is x and then
  // 5, so the scan must end with an empty value, as StringMember does. A Sender nested in
  // Parameter does not count. Some unsure texts are valid JSON, such as the surrogate pair, so
  // false means undecided and not malformed.
  const std::vector<ScanCase> cases = {
      {R"({"Sender":"A","Receiver":"B","ReqType":"Query","MsgType":"Request","Sequence":"000001"})", true},
      {" \t\r\n{ \"Sender\" : \"A\" , \"Parameter\" : {\"x\":[1,-2.5e10,true,false,null,{}]} } \n", true},
      {R"({})", true},
      {R"({"Sender":"a\"b\\c\/\n\u00e9\u20ac\u0041"})", true},
      {R"({"Sequence":7,"Sender":["x"],"Receiver":{"a":"b"},"MsgType":null})", true},
      {R"({"Sender":"first","Sender":"last","Receiver":"x","Receiver":5})", true},
      {R"({"Parameter":{"Sender":"nested"}})", true},
      {"{\"Sender\":\"caf\xc3\xa9 \xff\"}", true},
      // Unsure, or no object at all: the full reader decides.
      {R"([1,2])", false},
      {R"("text")", false},
      {R"(12)", false},
      {"", false},
      {"   ", false},
      {R"({"a":1})" "garbage", false},
      {R"({"a":1}{"b":2})", false},
      {R"({"a":1,})", false},
      {R"({"a" 1})", false},
      {R"({"a":01})", false},
      {R"({"a":1.})", false},
      {R"({"a":1e999})", false},
      {R"({"a":123456789012345678901234567890123456789})", false},
      {R"({"a":tru})", false},
      {R"({"a":"\x"})", false},
      {R"({"a":"\ud83d\ude00"})", false},
      {R"({"a":"\u0000"})", false},
      {R"({"a":"\u12"})", false},
      {"{\"a\":\"tab\there\"}", false},
      {R"({/* comment */"a":1})", false},
      {"\xef\xbb\xbf{\"a\":1}", false},
      {R"({'a':1})", false},
      {R"({a:1})", false},
      {R"({"a":"open)", false},
      {R"({"a":[1,2)", false},
      {R"({"a":)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RouteFields fields;
    const bool sure = ScanRouteFields(c.text, &fields);
    EXPECT_EQ(sure, c.sure);
    if (!sure) continue;
    Json::Value root;
    ASSERT_TRUE(ParseJson(c.text, &root, nullptr));
    ASSERT_TRUE(root.isObject());
    EXPECT_EQ(fields.sender, StringMember(root, "Sender"));
    EXPECT_EQ(fields.receiver, StringMember(root, "Receiver"));
    EXPECT_EQ(fields.reqType, StringMember(root, "ReqType"));
    EXPECT_EQ(fields.msgType, StringMember(root, "MsgType"));
    EXPECT_EQ(fields.sequence, StringMember(root, "Sequence"));
  }
}

TEST(RouteScan, DeepNestingIsLeftToTheFullReader) {
  // Both texts are valid JSON. The scan has to give up somewhere between 20 and 100 nested arrays;
  // the exact limit is not fixed by this test.
  const std::string deep = R"({"a":)" + std::string(100, '[') + std::string(100, ']') + "}";
  RouteFields fields;
  EXPECT_FALSE(ScanRouteFields(deep, &fields));
  const std::string shallow = R"({"a":)" + std::string(20, '[') + std::string(20, ']') + "}";
  EXPECT_TRUE(ScanRouteFields(shallow, &fields));
}
