/*
 * Checks the JSON value behind Parameter through its compact text and its getters. A copied handle
 * shares the same value, while storing or fetching a nested one copies deeply. On an object, a
 * read of an absent key inserts it as null, so the order of reads and ToString checks matters.
 * Values of the wrong shape give empty text, 0 or a null value instead of an exception.
 */
#include "messages/Parameter.h"

#include <gtest/gtest.h>

using TavrinBoard::Parameter;

TEST(Parameter, SetTextMakesObjectWithCompactText) {
  Parameter p;
  p.Set("Action", "X");
  EXPECT_TRUE(p.Root().isObject());
  EXPECT_EQ(p.ToString(), R"({"Action":"X"})");
  EXPECT_EQ(Parameter().ToString(), "null");
}

TEST(Parameter, CopiesShareDeepSetDoesNot) {
  Parameter a;
  Parameter b = a;
  b.Set("k", 1);
  EXPECT_EQ(a.GetInt("k"), 1);

  Parameter c;
  c.Set("x", "before");
  a.Set("sub", c);
  c.Set("x", "after");
  EXPECT_EQ(a.Get("sub").GetString("x"), "before");

  // Get is a deep copy too.
  Parameter sub = a.Get("sub");
  sub.Set("x", "changed");
  EXPECT_EQ(a.Get("sub").GetString("x"), "before");

  // Setting a member from the handle itself copies first.
  a.Set("self", a);
  EXPECT_TRUE(a.Root()["self"].isObject());
}

TEST(Parameter, InsertingReads) {
  Parameter p;
  p.Set("a", "1");
  EXPECT_EQ(p.GetString("missing"), "");
  EXPECT_EQ(p.ToString(), R"({"a":"1","missing":null})");
  EXPECT_TRUE(p.Get("other").Root().isNull());
  EXPECT_TRUE(p.Root().isMember("other"));
}

struct ReadCase {
  const char* json;  // value of member "k"
  std::string text;
  int number;
};

// Each row gives the text and the number read from one JSON value. A fraction is cut, so 2.5 reads
// as 2, and 5000000000 lies beyond a 32-bit int, so its number is 0 while its text keeps every
// digit.
TEST(Parameter, LenientReadsTable) {
  const ReadCase cases[] = {
      {R"("abc")", "abc", 0},   {"12", "12", 12},        {"-7", "-7", -7},
      {"true", "true", 1},      {"false", "false", 0},   {"null", "", 0},
      {"2.5", "2.5", 2},        {R"({"x":1})", "", 0},   {"[1,2]", "", 0},
      {"5000000000", "5000000000", 0},
  };
  for (const auto& c : cases) {
    Json::Value root;
    // The getters look up by key, so the fragment is wrapped first: 12 is parsed as {"k":12}.
    Json::Reader().parse(std::string(R"({"k":)") + c.json + "}", root);
    Parameter p(root);
    EXPECT_EQ(p.GetString("k"), c.text) << c.json;
    EXPECT_EQ(p.GetInt("k"), c.number) << c.json;
  }
}

TEST(Parameter, WrongShapesNeverThrow) {
  Parameter arr;
  arr.Append("a");
  arr.Append("b");
  EXPECT_EQ(arr.ToString(), R"(["a","b"])");
  arr.Set("k", "v");  // keyed write on an array: unchanged
  EXPECT_EQ(arr.ToString(), R"(["a","b"])");
  EXPECT_EQ(arr.GetString("k"), "");
  EXPECT_EQ(arr.GetInt("k"), 0);
  EXPECT_TRUE(arr.Get("k").Root().isNull());

  Parameter obj;
  obj.Set("k", "v");
  obj.Append("x");  // append on an object: unchanged
  EXPECT_EQ(obj.ToString(), R"({"k":"v"})");

  Parameter text(Json::Value("plain"));
  EXPECT_EQ(text.GetString("k"), "");
  EXPECT_EQ(text.ToString(), R"("plain")");
}

TEST(Parameter, NonAsciiIsEscaped) {
  Parameter p;
  // C3 A9 is the UTF-8 form of the single code point U+00E9, so two bytes become one escape.
  p.Set("name", "caf\xc3\xa9");
  EXPECT_EQ(p.ToString(), R"({"name":"caf\u00e9"})");
}
