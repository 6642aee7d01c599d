#include "script/LuaScriptEnginePrivate.h"

#include "logging/Log.h"
#include "os/File.h"
#include "os/Path.h"

#include <utility>

namespace TavrinBoard {

namespace {

const char* TypeName(int code) {
  switch (code) {
    case PT_BOOLEAN: return "bool";
    case PT_CHARS: return "chars";
    case PT_STRING: return "string";
    case PT_INTEGER: return "integer";
    case PT_FLOAT: return "float";
    case PT_OBJECT: return "object";
    case PT_CONTEXT: return "context";
    case PT_NIL: return "nil";
    default: return "unknown";
  }
}

bool IsStringOrNumber(lua_State* state, int index) {
  int type = lua_type(state, index);
  return type == LUA_TSTRING || type == LUA_TNUMBER;
}

// Pushes the global table; globals are read and written raw through it.
void PushGlobals(lua_State* state) { lua_rawgeti(state, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS); }

// Loads the chunk in the file at path (UTF-8) as luaL_loadfilex would, but
// read through os/, so that the path reaches the system whole on every
// target: an optional UTF-8 byte order mark and a first line starting with
// '#' are skipped (its line feed kept, so line numbers stay right). On
// failure pushes the reason, as Lua does.
int LoadChunk(lua_State* state, const std::string& path) {
  std::string text;
  int error = 0;
  if (!os::ReadFile(path, &text, &error)) {
    lua_pushfstring(state, "cannot open %s: error %d", path.c_str(), error);
    return LUA_ERRFILE;
  }
  size_t start = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
  if (start < text.size() && text[start] == '#') {
    const size_t feed = text.find('\n', start);
    start = feed == std::string::npos ? text.size() : feed;
  }
  const std::string name = "@" + path;
  return luaL_loadbufferx(state, text.data() + start, text.size() - start, name.c_str(), nullptr);
}

}  // namespace

void PushJsonValue(lua_State* state, const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      lua_pushnil(state);
      return;
    case Json::booleanValue:
      lua_pushboolean(state, value.asBool() ? 1 : 0);
      return;
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      if (value.isUInt()) {
        lua_pushinteger(state, static_cast<lua_Integer>(value.asUInt()));
      } else if (value.isInt()) {
        lua_pushinteger(state, static_cast<lua_Integer>(value.asInt()));
      } else {
        lua_pushnumber(state, static_cast<lua_Number>(value.asDouble()));
      }
      return;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      if (value.getString(&begin, &end)) {
        lua_pushlstring(state, begin, static_cast<size_t>(end - begin));
      } else {
        lua_pushliteral(state, "");
      }
      return;
    }
    case Json::arrayValue:
    case Json::objectValue:
      break;
  }
  // A container needs its table, a key and a value on the stack.
  if (!lua_checkstack(state, 3)) {
    LOG_WARN("JSON value nested too deeply, passed as nil.");
    lua_pushnil(state);
    return;
  }
  if (value.type() == Json::arrayValue) {
    lua_createtable(state, static_cast<int>(value.size()), 0);
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
      PushJsonValue(state, value[i]);
      lua_rawseti(state, -2, static_cast<lua_Integer>(i));
    }
    return;
  }
  lua_createtable(state, 0, static_cast<int>(value.size()));
  for (auto it = value.begin(); it != value.end(); ++it) {
    const char* end = nullptr;
    const char* key = it.memberName(&end);
    lua_pushlstring(state, key, static_cast<size_t>(end - key));
    PushJsonValue(state, *it);
    lua_rawset(state, -3);
  }
}

LuaScriptEnginePrivate::LuaScriptEnginePrivate() {
  LOG_TRACE_SCOPE();
  state = luaL_newstate();
  if (!state) {
    LOG_ERROR("Create Lua state failed.");
    return;
  }
  luaL_openlibs(state);
}

LuaScriptEnginePrivate::~LuaScriptEnginePrivate() {
  LOG_TRACE_SCOPE();
  std::vector<StatusInfo*> infos;
  {
    std::lock_guard<std::mutex> guard(lock);
    for (auto& entry : monitors) infos.push_back(entry.second.get());
  }
  for (StatusInfo* info : infos) StopMonitor(*info);
  if (state) {
    lua_close(state);
    state = nullptr;
    LOG_DEBUG("Lua state closed.");
  }
}

size_t LuaScriptEnginePrivate::MonitorCount() const {
  std::lock_guard<std::mutex> guard(lock);
  return monitors.size();
}

bool LuaScriptEnginePrivate::LoadScript(const std::string& path) {
  LOG_TRACE_SCOPE();
  if (!state) return TRACE_BOOL(false);
  std::string full;
  int error = 0;
  if (!os::FullPath(path, &full, &error)) {
    LOG_ERROR("Script path [%s] can not be made absolute: %d", path.c_str(), error);
    return TRACE_BOOL(false);
  }
  if (!os::FileExists(full)) {
    LOG_ERROR("Script file [%s] not exists.", path.c_str());
    return TRACE_BOOL(false);
  }

  const int top = lua_gettop(state);
  int rc = LoadChunk(state, full);
  if (rc == LUA_OK) rc = lua_pcall(state, 0, 0, 0);
  if (rc != LUA_OK && IsStringOrNumber(state, -1)) {
    LOG_ERROR("LoadScript() failed: %s", lua_tostring(state, -1));
  }
  lua_settop(state, top);

  // A script that failed still counts as loaded: a corrected file is picked
  // up by the next call.
  std::string directory;
  std::string name;
  os::SplitPath(full, &directory, &name);
  const std::string dirKey = MarkKey(directory);
  const std::string fileKey = MarkKey(name);

  StatusInfo* info = nullptr;
  bool created = false;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto& slot = monitors[dirKey];
    if (!slot) {
      slot = std::make_unique<StatusInfo>();
      created = true;
    }
    info = slot.get();
  }
  {
    std::lock_guard<std::mutex> guard(info->lock);
    info->files.try_emplace(fileKey, FileMark{false, full});
  }
  if (created) CreateMonitorThread(*info, directory);
  return TRACE_BOOL(true);
}

void LuaScriptEnginePrivate::ReloadChangedScripts() {
  LOG_TRACE_SCOPE();
  std::vector<std::string> directories;
  {
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& entry : monitors) directories.push_back(entry.first);
  }
  for (const std::string& directory : directories) {
    StatusInfo* info = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock);
      auto it = monitors.find(directory);
      if (it == monitors.end()) continue;
      info = it->second.get();
    }
    std::vector<std::string> changed;  // in name order
    {
      std::lock_guard<std::mutex> guard(info->lock);
      for (auto& file : info->files) {
        if (file.second.changed) {
          file.second.changed = false;
          changed.push_back(file.second.path);
        }
      }
    }
    for (const std::string& path : changed) LoadScript(path);
  }
}

void LuaScriptEnginePrivate::PushArgument(int code, const LuaArgs& args, size_t& next) {
  const size_t index = next;
  if (index >= args.size()) {
    LOG_WARN("Argument %d for type %s is missing, passed as nil.", static_cast<int>(index + 1),
             TypeName(code));
    lua_pushnil(state);
    return;
  }
  ++next;
  const LuaArg& arg = args[index];
  bool pushed = true;
  switch (code) {
    case PT_BOOLEAN:
      if (auto* v = std::get_if<bool>(&arg)) lua_pushboolean(state, *v ? 1 : 0);
      else pushed = false;
      break;
    case PT_CHARS:
      if (auto* v = std::get_if<const char*>(&arg)) lua_pushstring(state, *v);  // null: nil
      else pushed = false;
      break;
    case PT_STRING:
      if (auto* v = std::get_if<std::string>(&arg)) lua_pushlstring(state, v->data(), v->size());
      else pushed = false;
      break;
    case PT_INTEGER:
      if (auto* v = std::get_if<int32_t>(&arg)) lua_pushinteger(state, static_cast<lua_Integer>(*v));
      else pushed = false;
      break;
    case PT_FLOAT:
      if (auto* v = std::get_if<float>(&arg)) lua_pushnumber(state, static_cast<lua_Number>(*v));
      else pushed = false;
      break;
    case PT_OBJECT:
      if (auto* v = std::get_if<Parameter>(&arg)) PushJsonValue(state, v->GetValue());
      else pushed = false;
      break;
    case PT_CONTEXT:
      if (auto* v = std::get_if<Package>(&arg)) PushJsonValue(state, Json::Value(v->Root()));
      else pushed = false;
      break;
    default:
      pushed = false;
      break;
  }
  if (!pushed) {
    LOG_WARN("Argument %d does not match its type %s, passed as nil.", static_cast<int>(index + 1),
             TypeName(code));
    lua_pushnil(state);
  }
}

int LuaScriptEnginePrivate::PushParameter(const std::vector<int>& codes, const LuaArgs& args) {
  LOG_TRACE_SCOPE();
  size_t next = 0;
  for (int code : codes) {
    switch (code) {
      case PT_BOOLEAN: LOG_INFO("PT_BOOLEAN 1"); break;
      case PT_CHARS: LOG_INFO("PT_CHARS 2"); break;
      case PT_STRING: LOG_INFO("PT_STRING 3"); break;
      case PT_INTEGER: LOG_INFO("PT_INTEGER 4"); break;
      case PT_FLOAT: LOG_INFO("PT_FLOAT 5"); break;
      case PT_OBJECT: LOG_INFO("PT_OBJECT 6"); break;
      default:
        // Takes no argument; nil keeps the following arguments in place.
        LOG_WARN("Unknown parameter type.");
        lua_pushnil(state);
        continue;
    }
    PushArgument(code, args, next);
  }
  if (next < args.size()) {
    LOG_WARN("%d argument(s) beyond the type list ignored.", static_cast<int>(args.size() - next));
  }
  TRACE_END("%d", static_cast<int>(codes.size()));
  return static_cast<int>(codes.size());
}

bool LuaScriptEnginePrivate::CallLuaFunc(std::string& result, const char* name, const char* types,
                                         const LuaArgs& args) {
  LOG_TRACE_SCOPE();
  if (!state) return TRACE_BOOL(false);
  ReloadChangedScripts();
  if (!name) name = "";

  const int top = lua_gettop(state);
  PushGlobals(state);
  lua_pushstring(state, name);
  lua_rawget(state, -2);
  lua_remove(state, -2);
  if (!lua_isfunction(state, -1)) {
    LOG_ERROR("Can not find global function: %s", name);
    lua_settop(state, top);
    return TRACE_BOOL(false);
  }

  const std::vector<int> codes = ParseTypeList(types);
  if (!lua_checkstack(state, static_cast<int>(codes.size()) + 4)) {
    LOG_ERROR("Too many arguments for Lua function [%s]: %d", name, static_cast<int>(codes.size()));
    lua_settop(state, top);
    return TRACE_BOOL(false);
  }
  const int count = PushParameter(codes, args);
  const int rc = lua_pcall(state, count, 2, 0);

  bool ok = false;
  if (rc != LUA_OK && IsStringOrNumber(state, -1)) {
    LOG_ERROR("Calling script exception: %s", lua_tostring(state, -1));
  } else {
    // After a successful call exactly two values sit above top; after an
    // error of another kind, only the error value.
    const int first = top + 1;
    const int second = top + 2;
    if (lua_type(state, first) == LUA_TBOOLEAN) {
      // A raised error is a failed call even when its value is a boolean
      // (error(true)): only a returned true counts.
      ok = rc == LUA_OK && lua_toboolean(state, first) != 0;
    } else {
      LOG_WARN("Return value 1 is not a boolean value.");
    }
    if (lua_gettop(state) >= second && IsStringOrNumber(state, second)) {
      size_t len = 0;
      const char* text = lua_tolstring(state, second, &len);
      result.assign(text, len);
    } else {
      LOG_WARN("Return value 2 is not a string value.");
    }
  }
  lua_settop(state, top);
  LOG_INFO("Call Lua function [%s] return: %s|%s", name, ok ? "True" : "False",
           LogText(result).c_str());
  return TRACE_BOOL(ok);
}

bool LuaScriptEnginePrivate::PushGlobal(const char* list, const LuaArgs& args) {
  LOG_TRACE_SCOPE();
  if (!state) return TRACE_BOOL(true);
  const auto pairs = ParseName(list);
  const int top = lua_gettop(state);
  if (!lua_checkstack(state, 4)) return TRACE_BOOL(true);
  PushGlobals(state);
  const int globals = lua_gettop(state);
  size_t next = 0;
  for (const auto& pair : pairs) {
    const int code = pair.second;
    if (code == PT_UNKNOWN) {
      LOG_WARN("Unknown parameter type.");
      continue;
    }
    lua_pushlstring(state, pair.first.data(), pair.first.size());
    if (code == PT_NIL) {
      lua_pushnil(state);
    } else {
      PushArgument(code, args, next);
    }
    lua_rawset(state, globals);
  }
  if (next < args.size()) {
    LOG_WARN("%d argument(s) beyond the global list ignored.", static_cast<int>(args.size() - next));
  }
  lua_settop(state, top);
  return TRACE_BOOL(true);
}

}  // namespace TavrinBoard
