// The JSON-to-Lua conversion and back, through a real engine: the input is
// read as JSON and handed to a small script as a call argument ("object")
// and as the global "context"; the script lists every value it received
// (path, Lua type, value) and returns the list as its text result.
// Checks: the list is the one the conversion rules give: objects become
// tables keyed by member name, arrays tables keyed from 0, JSON null leaves
// no entry (nil at the top), numbers are integers when they fit an unsigned
// and then a signed 32-bit integer (integral reals included), floats
// otherwise; strings keep every byte.
#include "FuzzSupport.h"

#include "messages/Package.h"
#include "messages/Parameter.h"
#include "script/LuaScriptEngine.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace TavrinBoard;

namespace {

const char kScript[] = R"lua(
local function hex(s)
  return (s:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end
local function scalar(v)
  local m = math.type(v)
  if m == "integer" then return "i" .. string.format("%d", v) end
  if m == "float" then return "f" .. hex(string.pack("<d", v)) end
  if type(v) == "string" then return "s" .. hex(v) end
  if type(v) == "boolean" then return v and "b1" or "b0" end
  if v == nil then return "n" end
  return "?" .. type(v)
end
local function key(k)
  if math.type(k) == "integer" then return "#" .. string.format("%d", k) end
  if type(k) == "string" then return "." .. hex(k) end
  return "?" .. type(k)
end
local out
local function walk(path, v)
  if type(v) == "table" then
    out[#out + 1] = path .. "=t"
    for k, x in pairs(v) do walk(path .. key(k), x) end
  else
    out[#out + 1] = path .. "=" .. scalar(v)
  end
end
function Dump(v)
  out = {}
  walk("", v)
  return true, table.concat(out, " ")
end
function DumpContext()
  return Dump(context)
end
)lua";

std::string Hex(const char* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::string Float(double d) {
  unsigned char bytes[8];
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
  return "f" + Hex(reinterpret_cast<const char*>(bytes), 8);
}

// The number as the rules convert it.
std::string Number(const Json::Value& v) {
  if (v.type() == Json::intValue) {
    const int64_t n = v.asInt64();
    if ((n >= 0 && n <= 4294967295LL) || (n >= INT32_MIN && n <= INT32_MAX)) return "i" + std::to_string(n);
    return Float(static_cast<double>(n));
  }
  if (v.type() == Json::uintValue) {
    const uint64_t n = v.asUInt64();
    if (n <= 4294967295ULL) return "i" + std::to_string(n);
    return Float(static_cast<double>(n));
  }
  const double d = v.asDouble();
  if (std::floor(d) == d && d >= 0 && d <= 4294967295.0) return "i" + std::to_string(static_cast<int64_t>(d));
  if (std::floor(d) == d && d >= -2147483648.0 && d <= 2147483647.0) {
    return "i" + std::to_string(static_cast<int64_t>(d));
  }
  return Float(d);
}

void Expect(const std::string& path, const Json::Value& v, std::vector<std::string>& out) {
  switch (v.type()) {
    case Json::nullValue:
      if (path.empty()) out.push_back("=n");
      return;
    case Json::booleanValue: out.push_back(path + (v.asBool() ? "=b1" : "=b0")); return;
    case Json::stringValue: {
      const char* b = nullptr;
      const char* e = nullptr;
      v.getString(&b, &e);
      out.push_back(path + "=s" + Hex(b, static_cast<size_t>(e - b)));
      return;
    }
    case Json::arrayValue:
      out.push_back(path + "=t");
      for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
        if (!v[i].isNull()) Expect(path + "#" + std::to_string(i), v[i], out);
      }
      return;
    case Json::objectValue:
      out.push_back(path + "=t");
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (it->isNull()) continue;
        const char* e = nullptr;
        const char* k = it.memberName(&e);
        Expect(path + "." + Hex(k, static_cast<size_t>(e - k)), *it, out);
      }
      return;
    default:
      out.push_back(path + "=" + Number(v));
      return;
  }
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  size_t from = 0;
  while (from <= text.size()) {
    size_t space = text.find(' ', from);
    if (space == std::string::npos) space = text.size();
    parts.push_back(text.substr(from, space - from));
    from = space + 1;
  }
  std::sort(parts.begin(), parts.end());
  return parts;
}

LuaScriptEngine& Engine() {
  // Made once, for every input; destroyed at exit before the scratch folder
  // its monitor thread watches (statics end in reverse order), so that
  // thread is stopped and joined, not left behind.
  static const std::unique_ptr<LuaScriptEngine> engine = [] {
    dorrit_fuzz::QuietLogs();
    const std::string path = dorrit_fuzz::ScratchPath("Script_Fuzz.lua");
    FUZZ_CHECK(dorrit_fuzz::WriteFile(path, kScript), "script not written");
    auto e = std::make_unique<LuaScriptEngine>();
    FUZZ_CHECK(e->LoadScript(path), "script not loaded");
    return e;
  }();
  return *engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LuaScriptEngine& engine = Engine();
  Package package;
  package.Parse(std::string(reinterpret_cast<const char*>(data), size));  // partial values too
  const Json::Value value = package.Root();
  std::vector<std::string> expected;
  Expect("", value, expected);
  std::sort(expected.begin(), expected.end());

  std::string result;
  FUZZ_CHECK(engine.CallLuaFunc(result, "Dump", "object", {Parameter(value)}), "Dump failed");
  FUZZ_CHECK(Split(result) == expected, "argument converted otherwise: " + result.substr(0, 200));

  FUZZ_CHECK(engine.PushGlobal("context=context", {package}), "context not set");
  result.clear();
  FUZZ_CHECK(engine.CallLuaFunc(result, "DumpContext", "", {}), "DumpContext failed");
  FUZZ_CHECK(Split(result) == expected, "context converted otherwise: " + result.substr(0, 200));
  return 0;
}
