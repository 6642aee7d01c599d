/*
 * Puts an exception barrier in front of the private engine and parses the text lists that give its
 * arguments their types. LoadScript, CallLuaFunc and PushGlobal forward to d_ and turn whatever is
 * thrown into a log line and a fixed answer. The private CallLuaFunc and PushGlobal in turn use
 * ParseTypeList and ParseName from here, which both rest on SplitList and LuaTypeCode. When
 * construction throws a standard exception, d_ stays null and the forwarding methods do without
 * it.
 */
#include "script/LuaScriptEngine.h"

#include "logging/Log.h"
#include "script/LuaScriptEnginePrivate.h"

#include <cstring>
#include <exception>
#include <new>

namespace TavrinBoard {

namespace {

constexpr size_t kMaxTypeElement = 32;    // a type list element must be shorter
constexpr size_t kMaxGlobalElement = 64;  // a global list element must be shorter

// The non-empty elements of a "|"-separated list.
std::vector<std::string> SplitList(const char* list) {
  std::vector<std::string> out;
  if (!list) return out;
  const char* p = list;
  // The end test comes after the piece is stored, so text behind the last bar is kept and a list
  // without a bar yields itself.
  for (;;) {
    const char* bar = std::strchr(p, '|');
    size_t len = bar ? static_cast<size_t>(bar - p) : std::strlen(p);
    if (len > 0) out.emplace_back(p, len);
    if (!bar) break;
    p = bar + 1;
  }
  return out;
}

// Only a is folded, and only A to Z: b must already be lower case, and the result does not depend
// on the locale.
bool EqualsNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

int LuaTypeCode(const std::string& name) {
  static const struct {
    const char* name;
    int code;
  } kTypes[] = {{"bool", PT_BOOLEAN},   {"chars", PT_CHARS}, {"string", PT_STRING},
                {"integer", PT_INTEGER}, {"float", PT_FLOAT}, {"object", PT_OBJECT},
                {"context", PT_CONTEXT}, {"nil", PT_NIL}};
  for (const auto& t : kTypes) {
    if (EqualsNoCase(name, t.name)) return t.code;
  }
  return PT_UNKNOWN;
}

std::vector<int> ParseTypeList(const char* types) {
  std::vector<int> codes;
  for (const std::string& element : SplitList(types)) {
    // An element skipped here leaves no code, so the types after it move up one place. An unknown
    // name keeps its place as code 0 and reaches the function as nil.
    if (element.size() >= kMaxTypeElement) {
      LOG_WARN("Type list element too long, skipped: %s", element.c_str());
      continue;
    }
    codes.push_back(LuaTypeCode(element));
  }
  return codes;
}

std::vector<std::pair<std::string, int>> ParseName(const char* list) {
  std::vector<std::pair<std::string, int>> pairs;
  for (const std::string& element : SplitList(list)) {
    if (element.size() >= kMaxGlobalElement) {
      LOG_WARN("Global list element too long, skipped: %s", element.c_str());
      continue;
    }
    // The first "=" splits, so "x=y=chars" gives the name x and the type text "y=chars", which is
    // unknown and gets code 0. SetGlobals later skips such a pair without using up an argument.
    size_t eq = element.find('=');
    if (eq == std::string::npos) {
      LOG_ERROR("format string error: %s", element.c_str());
      continue;
    }
    pairs.emplace_back(element.substr(0, eq), LuaTypeCode(element.substr(eq + 1)));
  }
  return pairs;
}

#ifndef DORRIT_SCRIPT_TIME_LIMIT_MS
#error "DORRIT_SCRIPT_TIME_LIMIT_MS is set by the build (CMakeLists.txt)"
#endif
#ifndef DORRIT_SCRIPT_MEMORY_BYTES
#error "DORRIT_SCRIPT_MEMORY_BYTES is set by the build (CMakeLists.txt)"
#endif

LuaLimits DefaultLuaLimits() {
  return LuaLimits{std::chrono::milliseconds(DORRIT_SCRIPT_TIME_LIMIT_MS),
                   static_cast<size_t>(DORRIT_SCRIPT_MEMORY_BYTES)};
}

LuaScriptEngine::LuaScriptEngine(const std::atomic<bool>* stop) {
  try {
    d_ = std::make_unique<LuaScriptEnginePrivate>(stop);
  } catch (const std::exception& e) {
    LOG_ERROR("Create script engine failed: %s", e.what());
  }
}

// Defaulted here and not in the header, because unique_ptr needs the complete
// LuaScriptEnginePrivate to delete it and the header only declares that class.
LuaScriptEngine::~LuaScriptEngine() = default;

bool LuaScriptEngine::LoadScript(const std::string& path) {
  if (!d_) return false;
  try {
    return d_->LoadScript(path);
  } catch (const std::exception& e) {
    LOG_ERROR("LoadScript() throw an exception: %s", e.what());
  } catch (...) {
    LOG_ERROR("LoadScript() throw an unknown exception.");
  }
  return false;
}

bool LuaScriptEngine::CallLuaFunc(std::string& result, const char* name, const char* types,
                                  const LuaArgs& args) {
  if (!d_) return false;
  try {
    return d_->CallLuaFunc(result, name, types, args);
  } catch (const std::exception& e) {
    LOG_ERROR("CallLuaFunc() throw an exception: %s", e.what());
  } catch (...) {
    LOG_ERROR("CallLuaFunc() throw an unknown exception.");
  }
  return false;
}

bool LuaScriptEngine::PushGlobal(const char* list, const LuaArgs& args) {
  if (!d_) return false;
  try {
    return d_->PushGlobal(list, args);
  } catch (const std::exception& e) {
    LOG_ERROR("PushGlobal() throw an exception: %s", e.what());
  } catch (...) {
    LOG_ERROR("PushGlobal() throw an unknown exception.");
  }
  // Reached only after a throw, which is logged but still answered with true; false means there is
  // no private engine.
  return true;
}

void LuaScriptEngine::SetLimits(const LuaLimits& limits) {
  if (d_) d_->SetLimits(limits);
}

LuaLimits LuaScriptEngine::Limits() const { return d_ ? d_->Limits() : DefaultLuaLimits(); }

size_t LuaScriptEngine::MemoryInUse() const { return d_ ? d_->MemoryInUse() : 0; }

}  // namespace TavrinBoard
