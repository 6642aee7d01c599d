// Typed calls, return values, script errors, globals and loading.
#include "ScriptFixture.h"

#include <cstdint>
#include <filesystem>
#include <limits>

using namespace TavrinBoard;
using script_test::ParseJson;
using script_test::ScriptFixture;

namespace {

constexpr LogLevel kInfo = LogLevel::Info;
constexpr LogLevel kWarn = LogLevel::Warn;
constexpr LogLevel kError = LogLevel::Error;

// The base of the engine tests in this namespace: a script that turns its arguments into text, so
// that a test can compare what Lua received with one string.
class Engine : public ScriptFixture {
 protected:
  // This load already starts the monitor of the test folder, so later tests that expect a
  // MonitorCount() of 1 on the fixture's engine are counting this one.
  void SetUp() override { ASSERT_TRUE(Load("describe.lua", script_test::kDescribeLua)); }

  // describe(...) with the given type list and arguments; "<false>" on false.
  std::string Describe(const char* types, const LuaArgs& args) {
    std::string result;
    bool ok = engine->CallLuaFunc(result, "describe", types, args);
    // A failed call gives a fixed mark whatever the result string holds, so it can not pass for a
    // description.
    return ok ? result : "<false>";
  }
};

// ---- JSON to Lua ---------------------------------------------------------

struct ConversionCase {
  const char* json;
  // The form is the argument count, a colon, then the values joined by ";". A letter gives the Lua
  // type (i, f, s, b), while nil and tables stand bare. "2:i:1;nil" is two arguments, the integer
  // 1 and nil.
  const char* expected;  // describe() of the converted value
};

// gtest runs SetUp again for each row of the table, so no row sees globals left by another.
class Conversion : public Engine, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(Conversion, ObjectArgumentArrivesAsLuaValue) {
  const ConversionCase& c = GetParam();
  Parameter p(ParseJson(c.json));
  EXPECT_EQ(Describe("object", {p}), c.expected) << c.json;
  // An index of 0 means that neither the converted value nor the results were left behind. An
  // engine that leaked a slot per call would fill the Lua stack over time.
  EXPECT_EQ(StackTop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Conversion,
    ::testing::Values(
        // Members by name, arrays from key 0.
        ConversionCase{R"({"a":1,"b":[true,"x"]})", "1:{a=i:1,b={[0]=b:true,[1]=s:x}}"},
        ConversionCase{R"([[1,[2]],{"k":{"m":"deep"}}])",
                       "1:{[0]={[0]=i:1,[1]={[0]=i:2}},[1]={k={m=s:deep}}}"},
        ConversionCase{"[]", "1:{}"},
        ConversionCase{"{}", "1:{}"},
        // Integers: anything integral within unsigned, then signed 32 bits.
        ConversionCase{"3.0", "1:i:3"},
        ConversionCase{"0", "1:i:0"},
        ConversionCase{"4294967295", "1:i:4294967295"},
        ConversionCase{"4294967295.0", "1:i:4294967295"},
        ConversionCase{"-1", "1:i:-1"},
        ConversionCase{"-2147483648", "1:i:-2147483648"},
        ConversionCase{"-2147483648.0", "1:i:-2147483648"},
        // Floats: everything else.
        ConversionCase{"2.5", "1:f:2.5"},
        ConversionCase{"-0.5", "1:f:-0.5"},
        ConversionCase{"4294967296", "1:f:4294967296.0"},
        ConversionCase{"5000000000", "1:f:5000000000.0"},
        ConversionCase{"-2147483649", "1:f:-2147483649.0"},
        ConversionCase{"1e300", "1:f:1e+300"},
        // Strings and booleans.
        ConversionCase{R"("text")", "1:s:text"},
        ConversionCase{R"("\u00e9")", "1:s:\xc3\xa9"},
        ConversionCase{"false", "1:b:false"},
        // null is nil: no entry as a member or element, nil at the top.
        ConversionCase{"null", "1:nil"},
        ConversionCase{R"({"a":null,"b":1})", "1:{b=i:1}"},
        ConversionCase{"[null,1]", "1:{[1]=i:1}"}));

TEST_F(Engine, ObjectArgumentIsASnapshot) {
  ASSERT_TRUE(Load("mutate.lua", R"(
      function mutate(t) t.a = 99; t.added = true; return true, "" end)"));
  Parameter p(ParseJson(R"({"a":1})"));
  std::string result;
  EXPECT_TRUE(engine->CallLuaFunc(result, "mutate", "object", {p}));
  // The script has set a to 99 and added a key in its own table. The argument still prints as
  // before, so the Lua table is a copy and not a view of the JSON value.
  EXPECT_EQ(p.ToString(), R"({"a":1})");
}

// ---- typed argument lists ------------------------------------------------

struct ArgsCase {
  // gtest uses this as the test's name suffix, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::string types;
  LuaArgs args;
  // A std::string because one row expects a zero byte inside the text: "1:s:" and the three bytes
  // of a\0b make the 7 passed as its length. A plain C string would end at the zero.
  std::string expected;
  const char* warning;  // a Warn line that must appear, or null for none at all
};

class TypedArgs : public Engine, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(TypedArgs, FunctionReceivesArgumentsAlignedWithList) {
  const ArgsCase& c = GetParam();
  // Drops what SetUp logged, so that the warnings counted below come from this call alone.
  log.Clear();
  EXPECT_EQ(Describe(c.types.c_str(), c.args), c.expected);
  if (c.warning) {
    EXPECT_TRUE(log.Has(c.warning, kWarn)) << c.warning;
  } else {
    // The empty text matches any message, so this asks for no warning of any kind.
    EXPECT_EQ(log.Count("", kWarn), 0);
  }
  EXPECT_EQ(StackTop(), 0);
}

Parameter Obj(const char* json) { return Parameter(ParseJson(json)); }

// An unknown entry keeps its place as nil but takes no argument: "object| integer|integer" with 1
// and 5 gives 1, nil, 5. An element of 40 characters is dropped with its place, so two values
// arrive, while one of 31 is merely unknown and leaves a nil, making three. A mismatch does use up
// its argument: "integer|bool" with "x" and true gives nil, then true. The float 0.1f is widened
// to a double, hence the extra digits in its text.
INSTANTIATE_TEST_SUITE_P(
    Table, TypedArgs,
    ::testing::Values(
        ArgsCase{"Bool", "bool", {true}, "1:b:true", nullptr},
        ArgsCase{"Chars", "chars", {"abc"}, "1:s:abc", nullptr},
        ArgsCase{"NullChars", "chars", {static_cast<const char*>(nullptr)}, "1:nil", nullptr},
        ArgsCase{"StringKeepsZeros", "string", {std::string("a\0b", 3)},
                 std::string("1:s:a\0b", 7), nullptr},
        ArgsCase{"Integer", "integer", {int32_t(-7)}, "1:i:-7", nullptr},
        ArgsCase{"IntegerMin", "integer", {std::numeric_limits<int32_t>::min()},
                 "1:i:-2147483648", nullptr},
        ArgsCase{"FloatWidened", "float", {0.1f}, "1:f:0.10000000149012", nullptr},
        ArgsCase{"Float", "float", {2.5f}, "1:f:2.5", nullptr},
        ArgsCase{"Object", "object", {Obj(R"({"k":"v"})")}, "1:{k=s:v}", nullptr},
        ArgsCase{"Several", "bool|integer|chars", {false, 3, "x"}, "3:b:false;i:3;s:x", nullptr},
        ArgsCase{"AnyLetterCase", "BOOL|Integer|cHaRs|STRING|Float|OBJECT",
                 {true, 1, "c", std::string("s"), 1.5f, Obj("[]")},
                 "6:b:true;i:1;s:c;s:s;f:1.5;{}", nullptr},
        ArgsCase{"EmptyElementsSkipped", "|integer||bool|", {1, true}, "2:i:1;b:true", nullptr},
        ArgsCase{"NoArguments", "", {}, "0:", nullptr},
        // Entries that take no argument: nil in their place.
        ArgsCase{"LeadingSpaceIsUnknown", "object| integer|integer", {Obj("1"), 5},
                 "3:i:1;nil;i:5", "Unknown parameter type."},
        ArgsCase{"ContextInCall", "context|integer", {5}, "2:nil;i:5", "Unknown parameter type."},
        ArgsCase{"NilInCall", "nil|integer", {5}, "2:nil;i:5", "Unknown parameter type."},
        ArgsCase{"TooLongElementSkipped", "integer|" + std::string(40, 'a') + "|bool", {1, true},
                 "2:i:1;b:true", "Type list element too long"},
        ArgsCase{"ThirtyOneCharactersIsUnknown", "integer|" + std::string(31, 'a') + "|bool",
                 {1, true}, "3:i:1;nil;b:true", "Unknown parameter type."},
        // Kind mismatches and missing arguments: nil, with a warning.
        ArgsCase{"KindMismatch", "integer|bool", {std::string("x"), true}, "2:nil;b:true",
                 "does not match its type integer"},
        ArgsCase{"Missing", "integer|integer", {1}, "2:i:1;nil", "is missing"},
        ArgsCase{"Extra", "integer", {1, 2}, "1:i:1", "beyond the type list"}),
    [](const ::testing::TestParamInfo<ArgsCase>& info) { return std::string(info.param.name); });

TEST_F(Engine, EveryPushedCodeIsLoggedInOrder) {
  log.Clear();
  Describe("bool|chars|string|integer|float|object", {true, "c", std::string("s"), 1, 1.0f, Obj("1")});
  std::vector<std::string> pushed;
  for (const auto& line : log.Lines()) {
    // rfind with position 0 is a test for the start of the line, which leaves out the other Info
    // lines of the call. The number after the name belongs to the type and not to the position: a
    // call with a single integer logs "PT_INTEGER 4" too.
    if (line.level == kInfo && line.message.rfind("PT_", 0) == 0) pushed.push_back(line.message);
  }
  EXPECT_EQ(pushed, (std::vector<std::string>{"PT_BOOLEAN 1", "PT_CHARS 2", "PT_STRING 3",
                                              "PT_INTEGER 4", "PT_FLOAT 5", "PT_OBJECT 6"}));
}

TEST(TypeCodes, NamesMatchInAnyCase) {
  EXPECT_EQ(LuaTypeCode("bool"), PT_BOOLEAN);
  EXPECT_EQ(LuaTypeCode("Chars"), PT_CHARS);
  EXPECT_EQ(LuaTypeCode("STRING"), PT_STRING);
  EXPECT_EQ(LuaTypeCode("inTEGer"), PT_INTEGER);
  EXPECT_EQ(LuaTypeCode("FLOAT"), PT_FLOAT);
  EXPECT_EQ(LuaTypeCode("Object"), PT_OBJECT);
  EXPECT_EQ(LuaTypeCode("CONTEXT"), PT_CONTEXT);
  EXPECT_EQ(LuaTypeCode("Nil"), PT_NIL);
  // The whole element must match: spaces are not trimmed, and neither a shorter form nor a longer
  // one is accepted. That is why " integer" in a type list arrives as nil.
  for (const char* bad : {" object", "object ", "int", "boolean", "", "objects"}) {
    EXPECT_EQ(LuaTypeCode(bad), PT_UNKNOWN) << '"' << bad << '"';
  }
  // A null list or name counts as an empty one, so callers may pass null.
  EXPECT_TRUE(ParseTypeList(nullptr).empty());
  EXPECT_TRUE(ParseName(nullptr).empty());
}

// ---- return values -------------------------------------------------------

struct ReturnCase {
  const char* body;      // the function's body
  bool ok;               // boolean result
  // The text is written whenever the second value is a string or a number, even if the boolean is
  // false or missing.
  const char* result;    // text result; "<untouched>" when it must stay as passed
  bool warnFirst;
  bool warnSecond;
};

class ReturnValues : public Engine, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(ReturnValues, BooleanAndTextResults) {
  const ReturnCase& c = GetParam();
  // The case's body becomes a global function ret, called below by that name.
  ASSERT_TRUE(Load("ret.lua", std::string("function ret() ") + c.body + " end"));
  log.Clear();
  // A start value that no script returns shows whether the engine wrote to the string at all.
  std::string result = "<untouched>";
  EXPECT_EQ(engine->CallLuaFunc(result, "ret", "", {}), c.ok) << c.body;
  EXPECT_EQ(result, c.result) << c.body;
  EXPECT_EQ(log.Has("Return value 1 is not a boolean value.", kWarn), c.warnFirst) << c.body;
  EXPECT_EQ(log.Has("Return value 2 is not a string value.", kWarn), c.warnSecond) << c.body;
  EXPECT_FALSE(log.Has("Calling script exception", kError));
  // The closing line prints the caller's string as it stands after the call, so a bare "return"
  // logs "False|<untouched>".
  EXPECT_TRUE(log.Has(std::string("Call Lua function [ret] return: ") + (c.ok ? "True" : "False") +
                          "|" + c.result,
                      kInfo));
  EXPECT_EQ(StackTop(), 0);
}

// The two results are judged apart. "return 'yes', 'text'" fails and warns about value 1, yet
// still hands over "text". Lua's own idea of truth does not count: 'yes' and 1 are true in Lua but
// give false here. A number as value 2 becomes its text, 42 to "42", without a warning, and a
// third value is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, ReturnValues,
    ::testing::Values(ReturnCase{"return true, 'abc'", true, "abc", false, false},
                      ReturnCase{"return true, 42", true, "42", false, false},
                      ReturnCase{"return true, 2.5", true, "2.5", false, false},
                      ReturnCase{"return false, 'no'", false, "no", false, false},
                      ReturnCase{"return true, 'a', 'dropped'", true, "a", false, false},
                      ReturnCase{"return", false, "<untouched>", true, true},
                      ReturnCase{"return true", true, "<untouched>", false, true},
                      ReturnCase{"return true, {}", true, "<untouched>", false, true},
                      ReturnCase{"return 'yes', 'text'", false, "text", true, false},
                      ReturnCase{"return nil, 's'", false, "s", true, false},
                      ReturnCase{"return 1, 2", false, "2", true, false}));

// ---- errors inside the script --------------------------------------------

TEST_F(Engine, ErrorsInsideTheFunction) {
  ASSERT_TRUE(Load("err.lua", R"(
function err_string() error("boom") end
function err_number() error(42) end
function err_table() error({code = 1}) end
function err_runtime() local t = nil; return t.field end
)"));
  struct {
    const char* name;
    // Lua puts the file and line in front of string errors only, so error(42) is logged as a bare
    // 42.
    const char* message;  // in "Calling script exception: %s", or null for a table error
  } cases[] = {{"err_string", "err.lua:2: boom"},
               {"err_number", "Calling script exception: 42"},
               {"err_runtime", "attempt to index"},
               {"err_table", nullptr}};
  for (const auto& c : cases) {
    log.Clear();
    std::string result = "kept";
    EXPECT_FALSE(engine->CallLuaFunc(result, c.name, "", {})) << c.name;
    EXPECT_EQ(result, "kept") << c.name;
    // An error value with text is logged as an exception and brings no return value warnings. A
    // table has no text, so no exception line appears and the two warnings are its only trace
    // besides the closing line.
    if (c.message) {
      EXPECT_TRUE(log.Has("Calling script exception: ", kError)) << c.name;
      EXPECT_TRUE(log.Has(c.message, kError)) << c.name;
      EXPECT_EQ(log.Count("", kWarn), 0) << c.name;
    } else {
      EXPECT_FALSE(log.Has("Calling script exception", kError)) << c.name;
      EXPECT_TRUE(log.Has("Return value 1 is not a boolean value.", kWarn)) << c.name;
      EXPECT_TRUE(log.Has("Return value 2 is not a string value.", kWarn)) << c.name;
    }
    EXPECT_TRUE(log.Has(std::string("Call Lua function [") + c.name + "] return: False|kept", kInfo));
    EXPECT_EQ(StackTop(), 0) << c.name;
  }
  EXPECT_EQ(Describe("integer", {1}), "1:i:1");  // still serving
}

// error(true) leaves a boolean where a result would stand: still a failure.
TEST_F(Engine, ErrorWithABooleanValueIsAFailedCall) {
  ASSERT_TRUE(Load("errbool.lua", "function err_true() error(true) end\n"
                                  "function err_false() error(false) end\n"));
  // err_true is the telling case: if the error value were taken for return value 1, the call would
  // come back true.
  for (const char* name : {"err_true", "err_false"}) {
    std::string result = "kept";
    EXPECT_FALSE(engine->CallLuaFunc(result, name, "", {})) << name;
    EXPECT_EQ(result, "kept") << name;
    EXPECT_EQ(StackTop(), 0) << name;
  }
  EXPECT_TRUE(log.Has("Call Lua function [err_true] return: False|kept", kInfo));
}

TEST_F(Engine, MissingFunctionThenGoodCall) {
  ASSERT_TRUE(Load("g.lua", "not_a_function = 5\nfunction good() return true, 'fine' end"));
  // A name never set, a global that holds a number and the empty name must all end in the same
  // message.
  for (const char* name : {"undefined_name", "not_a_function", ""}) {
    log.Clear();
    std::string result = "kept";
    EXPECT_FALSE(engine->CallLuaFunc(result, name, "integer", {1}));
    EXPECT_EQ(result, "kept");
    EXPECT_TRUE(log.Has(std::string("Can not find global function: ") + name, kError));
    // The function is looked up before the arguments are pushed, so a failed lookup has nothing to
    // take off the stack.
    EXPECT_FALSE(log.Has("PT_INTEGER 4"));  // nothing pushed
    EXPECT_EQ(StackTop(), 0);
  }
  std::string result;
  // A null function name is a failed call, not a crash.
  EXPECT_FALSE(engine->CallLuaFunc(result, nullptr, "", {}));
  EXPECT_EQ(Call("good"), "fine");
  EXPECT_EQ(StackTop(), 0);
}

TEST_F(Engine, MetatableOnGlobalsCannotBreakTheEngine) {
  // Globals are accessed raw, so a strict-mode script does not make a lookup
  // or an assignment raise outside a protected call.
  ASSERT_TRUE(Load("strict.lua", R"(
setmetatable(_G, {
  __index = function(_, k) error("undefined global " .. tostring(k)) end,
  __newindex = function(_, k) error("assignment to " .. tostring(k)) end })
)"));
  std::string result;
  EXPECT_FALSE(engine->CallLuaFunc(result, "nothing_here", "", {}));
  // Lua calls __newindex for keys that are absent, and "value" is not set yet, so an ordinary
  // assignment would raise here. The raw one goes past the handler.
  EXPECT_TRUE(engine->PushGlobal("value=integer", {7}));
  EXPECT_EQ(Describe("", {}), "0:");
  EXPECT_EQ(StackTop(), 0);
}

// ---- globals -------------------------------------------------------------

class Globals : public Engine {
 protected:
  void SetUp() override {
    // show() needs describe_value, which globals.lua does not define, so the base set-up must run
    // too. An ASSERT that fails in there leaves only that function, and this one goes on.
    Engine::SetUp();
    ASSERT_TRUE(Load("globals.lua", R"(
function show(...)
  local out = {}
  for i, name in ipairs({...}) do out[i] = name .. "=" .. describe_value(rawget(_G, name)) end
  return true, table.concat(out, ",")
end)"));
  }
  // describe() of the named globals: names "a|b" become "string" arguments.
  std::string Show(const std::string& names) {
    LuaArgs args;
    std::string types;
    size_t start = 0;
    // The last name has no bar after it, so bar is set to the size and start moves one past it,
    // which ends the loop. For "a|b", of size 3, start goes 0, 2, 4.
    while (start <= names.size()) {
      size_t bar = names.find('|', start);
      if (bar == std::string::npos) bar = names.size();
      args.push_back(names.substr(start, bar - start));
      // The bar after the last type makes an empty element, which the engine skips without a
      // warning.
      types += "string|";
      start = bar + 1;
    }
    std::string result;
    return engine->CallLuaFunc(result, "show", types.c_str(), args) ? result : "<false>";
  }
};

TEST_F(Globals, SetsOneGlobalPerElement) {
  Parameter obj(ParseJson(R"({"list":[1,2.5]})"));
  // Names and types come from the list and values from the arguments, matched in order.
  EXPECT_TRUE(engine->PushGlobal("b=bool|c=chars|s=string|i=integer|f=float|o=object",
                                 {true, "cc", std::string("ss"), -3, 0.5f, obj}));
  EXPECT_EQ(StackTop(), 0);
  EXPECT_EQ(Show("b|c|s|i|f|o"), "b=b:true,c=s:cc,s=s:ss,i=i:-3,f=f:0.5,o={list={[0]=i:1,[1]=f:2.5}}");
}

TEST_F(Globals, ContextIsTheWholePackage) {
  Package package;
  package.Root()["Sender"] = "Business_Home";
  package.Root()["Timeout"] = 5u;
  package.Root()["Parameter"]["Action"] = "X";
  // The type "context" takes a Package and is known here only: in the type list of a call it is an
  // unknown type and gives nil. The global holds the package's whole root, so the parameters sit
  // one level down under Parameter.
  EXPECT_TRUE(engine->PushGlobal("context=context", {package}));
  EXPECT_EQ(Show("context"), "context={Parameter={Action=s:X},Sender=s:Business_Home,Timeout=i:5}");
}

TEST_F(Globals, BadElementsAreSkippedAndTheRestSet) {
  log.Clear();
  // An element without "=" takes no argument, so "s" goes to b and not to the bad element.
  EXPECT_TRUE(engine->PushGlobal("a=integer|bogus|b=string", {1, std::string("s")}));
  EXPECT_TRUE(log.Has("format string error: bogus", kError));
  EXPECT_EQ(Show("a|b|bogus"), "a=i:1,b=s:s,bogus=nil");

  // Unknown type: no global set, no argument taken.
  EXPECT_TRUE(engine->PushGlobal("c=integer", {9}));
  log.Clear();
  // The space after "float" makes the type unknown. c was set to 9 before, so finding 9 again
  // shows that the global was left alone and not set to nil, and 11 goes on to y.
  EXPECT_TRUE(engine->PushGlobal("x=integer|c=float |y=integer", {10, 11}));
  EXPECT_TRUE(log.Has("Unknown parameter type.", kWarn));
  EXPECT_EQ(Show("x|c|y"), "x=i:10,c=i:9,y=i:11");

  // Over-long element: skipped with a warning.
  log.Clear();
  std::string longElement = std::string(60, 'n') + "=integer";  // 68 characters
  std::string list = "p=integer|" + longElement + "|q=integer";
  // The over-long element takes no argument either: 1 goes to p and 2 to q.
  EXPECT_TRUE(engine->PushGlobal(list.c_str(), {1, 2}));
  EXPECT_TRUE(log.Has("Global list element too long", kWarn));
  EXPECT_EQ(Show("p|q"), "p=i:1,q=i:2");

  // Names split at the first "=", types in any case, empty elements ignored.
  EXPECT_TRUE(engine->PushGlobal("|m=INTEGER||k=a=b|", {4}));
  // "k=a=b" is the name k with the type "a=b", which is unknown, so k stays unset. The 4 goes to
  // m.
  EXPECT_EQ(Show("m|k"), "m=i:4,k=nil");
  EXPECT_EQ(StackTop(), 0);
}

TEST_F(Globals, NilTakesNoArgumentMismatchSetsNil) {
  EXPECT_TRUE(engine->PushGlobal("a=integer|b=integer", {1, 2}));
  // The type nil clears a global without using an argument, so the 3 goes to b.
  EXPECT_TRUE(engine->PushGlobal("a=nil|b=integer", {3}));
  EXPECT_EQ(Show("a|b"), "a=nil,b=i:3");
  log.Clear();
  EXPECT_TRUE(engine->PushGlobal("b=integer", {std::string("not a number")}));
  EXPECT_TRUE(log.Has("does not match its type integer", kWarn));
  // Unlike an unknown type, a mismatch does write: b held 3 and is now nil.
  EXPECT_EQ(Show("b"), "b=nil");
  // PushGlobal still returns true when an argument is missing; the log is where a caller can see
  // it.
  EXPECT_TRUE(engine->PushGlobal("z=integer", {}));
  EXPECT_TRUE(log.Has("is missing", kWarn));
}

// ---- loading -------------------------------------------------------------

TEST_F(Engine, MissingScriptIsFalseAndStartsNoMonitor) {
  log.Clear();
  // A new engine, because the fixture's one already monitors the folder of describe.lua and could
  // not show a count of 0.
  LuaScriptEngine fresh;
  std::string missing = dir.File("missing.lua");
  EXPECT_FALSE(fresh.LoadScript(missing));
  EXPECT_TRUE(log.Has("Script file [" + missing + "] not exists.", kError));
  EXPECT_FALSE(fresh.LoadScript(dir.Path()));  // a directory is not a script
  EXPECT_EQ(fresh.Private()->MonitorCount(), 0u);
}

TEST_F(Engine, FailingScriptStillLoadsAndKeepsWhatRan) {
  log.Clear();
  // LoadScript returns true for a file that was read but does not compile or run. The failure
  // shows in the log alone.
  EXPECT_TRUE(Load("syntax.lua", "function broken( return"));
  EXPECT_TRUE(log.Has("LoadScript() failed: ", kError));

  log.Clear();
  // The chunk stops at its second line. What ran before stays in the state and nothing is rolled
  // back, which the probe below reads as "1,nil".
  EXPECT_TRUE(Load("runtime.lua", "defined_before = 1\nerror('bad load')\ndefined_after = 2"));
  EXPECT_TRUE(log.Has("LoadScript() failed: ", kError));
  EXPECT_TRUE(log.Has("bad load", kError));

  log.Clear();
  EXPECT_TRUE(Load("number.lua", "error(7)"));
  EXPECT_TRUE(log.Has("LoadScript() failed: 7", kError));

  log.Clear();
  EXPECT_TRUE(Load("table.lua", "error({})"));
  EXPECT_FALSE(log.Has("LoadScript() failed"));  // neither string nor number

  // Values returned by a chunk have no taker, so the load must drop them or the stack would grow
  // with each such file.
  EXPECT_TRUE(Load("returns.lua", "return 1, 2, 3"));
  EXPECT_EQ(StackTop(), 0);
  // An empty list sets nothing and counts as success.
  EXPECT_TRUE(engine->PushGlobal("", {}));
  ASSERT_TRUE(Load("probe.lua", R"(
function probe() return true, tostring(defined_before) .. "," .. tostring(defined_after) end)"));
  EXPECT_EQ(Call("probe"), "1,nil");
  EXPECT_EQ(Private()->MonitorCount(), 1u);  // all from one folder
}

// A byte order mark and a first line starting with '#' are skipped, as Lua's
// own file loader does, and line numbers stay those of the file.
TEST_F(Engine, MarkAndFirstCommentLineAreSkipped) {
  struct Case {
    const char* file;
    std::string text;
  };
  const std::string body = "function where() return true, 'body' end\nerror('on line ' .. 'x')\n";
  const Case cases[] = {
      {"plain.lua", "\n" + body},
      {"mark.lua", "\xEF\xBB\xBF\n" + body},
      {"hash.lua", "#!/usr/bin/lua\n" + body},
      {"both.lua", "\xEF\xBB\xBF# comment\n" + body},
  };
  for (const Case& c : cases) {
    log.Clear();
    EXPECT_TRUE(Load(c.file, c.text)) << c.file;
    EXPECT_EQ(Call("where"), "body") << c.file;
    // where() stays defined from the case before, so this line, with the file's own name in it,
    // ties the check to the present file.
    EXPECT_TRUE(log.Has(std::string(c.file) + ":3: on line x", kError)) << c.file;
  }
}

TEST_F(Engine, RelativeAndDottedPathsAreMadeAbsolute) {
  ASSERT_TRUE(dir.Write("rel.lua", "function rel() return true, 'relative' end"));
  namespace fs = std::filesystem;
  fs::create_directory(fs::path(dir.Path()) / "sub");
  // Resolves to rel.lua in the test folder itself: into sub, back up, then "." for the same place.
  std::string dotted = dir.Path() + "/sub/../." + "/rel.lua";
  EXPECT_TRUE(engine->LoadScript(dotted));
  EXPECT_EQ(Call("rel"), "relative");

  fs::path saved = fs::current_path();
  fs::current_path(dir.Path());
  bool loaded = engine->LoadScript("rel.lua");
  // The current folder belongs to the whole process, so it is put back before anything is checked,
  // and the result is kept until then.
  fs::current_path(saved);
  EXPECT_TRUE(loaded);
  // describe.lua and both spellings of rel.lua lead to one absolute folder. Without that step the
  // same folder could be monitored more than once.
  EXPECT_EQ(Private()->MonitorCount(), 1u);  // the same folder both times
}

TEST_F(Engine, PathThatCannotBeMadeAbsoluteIsFalse) {
  log.Clear();
  // The file name alone has 284 characters. The failure is logged as a path error, not as a
  // missing file.
  std::string tooLong = dir.File(std::string(280, 'x') + ".lua");
  EXPECT_FALSE(engine->LoadScript(tooLong));
  EXPECT_TRUE(log.Has("can not be made absolute", kError));
  // The empty path fails too and, like the long one, adds no monitor.
  EXPECT_FALSE(engine->LoadScript(""));
  EXPECT_EQ(Private()->MonitorCount(), 1u);  // only describe.lua's folder
}

}  // namespace
