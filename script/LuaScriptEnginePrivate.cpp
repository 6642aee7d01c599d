#include "script/LuaScriptEnginePrivate.h"

#include "logging/Log.h"
#include "os/File.h"
#include "os/Memory.h"
#include "os/Path.h"
#include "script/LuaGuards.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

// The hook looks at the clock and the stop flag every this many instructions.
constexpr int kHookInstructions = 1000;

// A collection that gave back at least this much hands the free memory on to
// the system.
constexpr size_t kReturnToSystem = size_t{1} << 20;

// The text of the value on top of the stack when it is a string (a number
// was turned into one inside the protected run), else a stand-in.
std::string TopText(lua_State* state) {
  if (lua_type(state, -1) != LUA_TSTRING) return "(error object is not a string)";
  size_t len = 0;
  const char* text = lua_tolstring(state, -1, &len);
  return std::string(text, len);
}

// ---- bodies of protected runs ----------------------------------------------
// Each takes its job as the light userdata at index 1. They hold only
// trivially destructible locals while calling Lua, and catch every exception
// of the C++ they call.

int OpenLibsBody(lua_State* state) {
  luaL_openlibs(state);
  InstallLuaGuards(state);
  return 0;
}

int CollectBody(lua_State* state) {
  lua_gc(state, LUA_GCCOLLECT, 0);
  return 0;
}

struct LoadJob {
  const char* data;
  size_t size;
  const char* chunkName;
  int status = LUA_OK;  // of loading or running the chunk
};

// Loads and runs the chunk; returns its error as text when it failed with a
// string or a number.
int LoadBody(lua_State* state) {
  auto* job = static_cast<LoadJob*>(lua_touserdata(state, 1));
  int rc = LoadTextChunk(state, job->data, job->size, job->chunkName);
  if (rc == LUA_OK) rc = lua_pcall(state, 0, 0, 0);
  job->status = rc;
  if (rc != LUA_OK && IsStringOrNumber(state, -1)) {
    lua_tolstring(state, -1, nullptr);
    return 1;
  }
  return 0;
}

// The chunk as the auxiliary library's file loader sees a file: without a
// UTF-8 byte order mark, and with a first line starting with '#' blanked (its
// line feed kept, so line numbers stay right) unless a precompiled chunk
// follows it.
std::pair<const char*, size_t> ChunkOf(const std::string& file) {
  const char* data = file.data();
  size_t size = file.size();
  if (size >= 3 && file.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    data += 3;
    size -= 3;
  }
  if (size > 0 && data[0] == '#') {
    const void* eol = std::memchr(data, '\n', size);
    const size_t cut = eol ? static_cast<size_t>(static_cast<const char*>(eol) - data) : size;
    // Keep the line feed (when the rest is text) for the line numbers.
    const bool binary = cut + 1 < size && data[cut + 1] == LUA_SIGNATURE[0];
    const size_t skip = (eol && binary) ? cut + 1 : cut;
    data += skip;
    size -= skip;
  }
  return {data, size};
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

LuaScriptEnginePrivate::LuaScriptEnginePrivate(const std::atomic<bool>* stop)
    : stop_(stop), limits_(DefaultLuaLimits()) {
  LOG_TRACE_SCOPE();
  OpenState();
}

void LuaScriptEnginePrivate::OpenState() {
  heap_ = std::make_unique<os::PrivateHeap>();
  used_ = 0;
  // The standard state with a counting allocator: the budget is kept there.
  state = lua_newstate(&LuaScriptEnginePrivate::Allocate, this);
  if (!state) {
    LOG_ERROR("Create Lua state failed.");
    return;
  }
  lua_atpanic(state, [](lua_State* s) -> int {
    LOG_ERROR("Lua panic: %s", lua_type(s, -1) == LUA_TSTRING ? lua_tostring(s, -1) : "?");
    return 0;
  });
  // Every coroutine created later inherits the hook.
  lua_sethook(state, &LuaScriptEnginePrivate::Hook, LUA_MASKCOUNT, kHookInstructions);
  const int top = lua_gettop(state);
  if (Run(OpenLibsBody, nullptr, 0) != LUA_OK) {
    LOG_ERROR("Open Lua libraries failed: %s", TopText(state).c_str());
  }
  lua_settop(state, top);
}

LuaScriptEnginePrivate::~LuaScriptEnginePrivate() {
  LOG_TRACE_SCOPE();
  std::vector<StatusInfo*> infos;
  {
    std::lock_guard<std::mutex> guard(lock);
    for (auto& entry : monitors) infos.push_back(entry.second.get());
  }
  for (StatusInfo* info : infos) StopMonitor(*info);
  CloseState();
}

void LuaScriptEnginePrivate::CloseState() {
  if (state) {
    // Closing runs the pending finalizers (Lua drops their errors).
    lua_close(state);
    state = nullptr;
    LOG_DEBUG("Lua state closed.");
  }
  if (heap_) heap_->ReturnFreeMemory();
  heap_.reset();
}

void LuaScriptEnginePrivate::RebuildState() {
  LOG_TRACE_SCOPE();
  const size_t before = used_;
  const std::vector<std::string> scripts = loaded_;
  CloseState();
  OpenState();
  for (const std::string& path : scripts) LoadScript(path);
  LOG_WARN("Lua state made anew after a cut at its memory budget (it held %llu bytes): its %d "
           "script(s) ran again.",
           static_cast<unsigned long long>(before), static_cast<int>(scripts.size()));
}

void* LuaScriptEnginePrivate::Allocate(void* ud, void* ptr, size_t osize, size_t nsize) {
  auto* self = static_cast<LuaScriptEnginePrivate*>(ud);
  const size_t old = ptr ? osize : 0;  // without a block osize is a type tag
  if (nsize == 0) {
    self->heap_->Free(ptr);
    self->used_ -= old;
    return nullptr;
  }
  if (nsize > old) {
    const size_t budget = self->limits_.memory;
    const size_t others = self->used_ - old;
    if (nsize > budget || others > budget - nsize) return nullptr;  // Lua raises "not enough memory"
  }
  void* block = self->heap_->Resize(ptr, nsize);
  if (!block) {
    if (nsize > old) return nullptr;
    block = ptr;  // Lua counts on a shrink never failing: keep the larger block
  }
  self->used_ = self->used_ - old + nsize;
  return block;
}

void LuaScriptEnginePrivate::Hook(lua_State* state, lua_Debug*) {
  void* ud = nullptr;
  lua_getallocf(state, &ud);
  auto* self = static_cast<LuaScriptEnginePrivate*>(ud);
  if (self->cut_ == Cut::kNone) {
    if (self->stop_ && self->stop_->load()) {
      self->cut_ = Cut::kStop;
    } else if (std::chrono::steady_clock::now() >= self->deadline_) {
      self->cut_ = Cut::kTime;
    } else {
      // A coroutine left at every instruction by an earlier cut goes back
      // to the usual rhythm.
      if (lua_gethookcount(state) != kHookInstructions) {
        lua_sethook(state, &LuaScriptEnginePrivate::Hook, LUA_MASKCOUNT, kHookInstructions);
      }
      return;
    }
  }
  // From now on at every instruction of this coroutine (and of any other at
  // its next check): a script that catches the error stops at its next
  // instruction, and the error unwinds to the call.
  lua_sethook(state, &LuaScriptEnginePrivate::Hook, LUA_MASKCOUNT, 1);
  luaL_error(state, "script cut: %s",
             self->cut_ == Cut::kStop ? "the plugin is stopping" : "time limit reached");
}

int LuaScriptEnginePrivate::Run(lua_CFunction body, void* context, int results) {
  cut_ = Cut::kNone;
  deadline_ = std::chrono::steady_clock::now() + limits_.time;
  lua_sethook(state, &LuaScriptEnginePrivate::Hook, LUA_MASKCOUNT, kHookInstructions);
  // Neither push allocates: a light C function and a light userdata.
  lua_pushcfunction(state, body);
  lua_pushlightuserdata(state, context);
  return lua_pcall(state, 1, results, 0);
}

bool LuaScriptEnginePrivate::ReportCut(const char* subject, const std::string& name,
                                       int status) const {
  switch (cut_) {
    case Cut::kTime:
      LOG_ERROR("%s [%s] cut: it ran longer than its time limit of %lld ms.", subject, name.c_str(),
                static_cast<long long>(limits_.time.count()));
      return true;
    case Cut::kStop:
      LOG_ERROR("%s [%s] cut: the plugin is stopping.", subject, name.c_str());
      return true;
    case Cut::kNone:
      break;
  }
  if (status == LUA_ERRMEM) {
    LOG_ERROR("%s [%s] cut: the Lua state reached its memory budget of %llu bytes.", subject,
              name.c_str(), static_cast<unsigned long long>(limits_.memory));
    return true;
  }
  return false;
}

void LuaScriptEnginePrivate::CollectGarbage() {
  const int top = lua_gettop(state);
  const size_t before = used_;
  if (Run(CollectBody, nullptr, 0) != LUA_OK) {
    LOG_WARN("Lua collection after a failed run failed: %s", TopText(state).c_str());
  }
  lua_settop(state, top);
  // The C runtime keeps what Lua freed for its own reuse; after a run that
  // filled the budget that is tens of MiB the host would hold for nothing.
  if (before > used_ && before - used_ >= kReturnToSystem) heap_->ReturnFreeMemory();
  LOG_DEBUG("Lua state after a failed run: %llu bytes (was %llu).",
            static_cast<unsigned long long>(used_), static_cast<unsigned long long>(before));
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
  std::string file;
  int readError = 0;
  const os::FileRead read = os::ReadRegularFile(full, limits_.memory, &file, &readError);
  if (read == os::FileRead::kMissing) {
    // Also anything that is not a regular file (a FIFO, a device).
    LOG_ERROR("Script file [%s] not exists.", path.c_str());
    return TRACE_BOOL(false);
  }

  if (read == os::FileRead::kTooLarge) {
    LOG_ERROR("LoadScript() failed: [%s] is larger than the memory budget of %llu bytes.",
              full.c_str(), static_cast<unsigned long long>(limits_.memory));
  } else if (read == os::FileRead::kFailed) {
    LOG_ERROR("LoadScript() failed: cannot read [%s]: %d", full.c_str(), readError);
  } else {
    // A new version of a script: the functions cut at their limit may run again.
    resting_.clear();
    const std::pair<const char*, size_t> chunk = ChunkOf(file);
    const std::string chunkName = "@" + full;
    LoadJob job{chunk.first, chunk.second, chunkName.c_str()};
    const int top = lua_gettop(state);
    const int rc = Run(LoadBody, &job, 1);
    if (rc != LUA_OK || job.status != LUA_OK) {
      if (rc != LUA_OK || lua_type(state, -1) == LUA_TSTRING) {
        LOG_ERROR("LoadScript() failed: %s", TopText(state).c_str());
      }
      ReportCut("Script file", full, rc != LUA_OK ? rc : job.status);
      lua_settop(state, top);
      CollectGarbage();
    } else if (cut_ != Cut::kNone) {
      // Cut, but the script caught every error and ended: still a failure.
      ReportCut("Script file", full, LUA_OK);
      lua_settop(state, top);
      CollectGarbage();
    }
    lua_settop(state, top);
  }

  // A script that failed still counts as loaded: a corrected file is picked
  // up by the next call.
  std::string directory;
  std::string name;
  os::SplitPath(full, &directory, &name);
  if (std::find(loaded_.begin(), loaded_.end(), full) == loaded_.end()) loaded_.push_back(full);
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
      if (auto* v = std::get_if<Parameter>(&arg)) PushJsonValue(state, v->Root());
      else pushed = false;
      break;
    case PT_CONTEXT:
      if (auto* v = std::get_if<Package>(&arg)) PushJsonValue(state, v->Root());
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
  // No trace scope: this runs inside protected runs, where an error unwinds
  // the frame without its destructors.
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
  return static_cast<int>(codes.size());
}

namespace {

struct CallJob {
  LuaScriptEnginePrivate* engine;
  const char* name;
  const std::vector<int>* codes;
  const LuaArgs* args;
  bool found = false;           // the global is a function
  bool roomy = true;            // the stack took the arguments
  bool thrown = false;          // converting the arguments threw
  int status = LUA_OK;          // of the script's call
  bool errorText = false;       // it raised a string or a number
  bool firstIsBoolean = false;  // first value (or error value) a boolean
  bool first = false;           // its truth
  bool text = false;            // the second value is a string or a number
};

// Looks the function up, pushes the arguments and calls it. Returns one
// value: the error text, the result text, or nothing (nil).
int CallBody(lua_State* state) {
  auto* job = static_cast<CallJob*>(lua_touserdata(state, 1));
  PushGlobals(state);
  lua_pushstring(state, job->name);
  lua_rawget(state, -2);
  lua_remove(state, -2);
  if (!lua_isfunction(state, -1)) return 0;
  job->found = true;
  if (!lua_checkstack(state, static_cast<int>(job->codes->size()) + 4)) {
    job->roomy = false;
    return 0;
  }
  int count = 0;
  try {
    count = job->engine->PushParameter(*job->codes, *job->args);
  } catch (...) {
    job->thrown = true;
    return 0;
  }
  const int rc = lua_pcall(state, count, 2, 0);
  job->status = rc;
  if (rc != LUA_OK) {
    // An error of another kind stands first; no second value.
    if (IsStringOrNumber(state, -1)) {
      lua_tolstring(state, -1, nullptr);
      job->errorText = true;
      return 1;
    }
    job->firstIsBoolean = lua_type(state, -1) == LUA_TBOOLEAN;
    return 0;
  }
  job->firstIsBoolean = lua_type(state, -2) == LUA_TBOOLEAN;
  job->first = lua_toboolean(state, -2) != 0;
  if (IsStringOrNumber(state, -1)) {
    lua_tolstring(state, -1, nullptr);  // a number becomes its text here
    job->text = true;
    return 1;
  }
  return 0;
}

struct GlobalJob {
  LuaScriptEnginePrivate* engine;
  const std::vector<std::pair<std::string, int>>* pairs;
  const LuaArgs* args;
  bool thrown = false;
};

int GlobalBody(lua_State* state) {
  auto* job = static_cast<GlobalJob*>(lua_touserdata(state, 1));
  try {
    job->engine->SetGlobals(*job->pairs, *job->args);
  } catch (...) {
    job->thrown = true;
  }
  return 0;
}

}  // namespace

bool LuaScriptEnginePrivate::CallLuaFunc(std::string& result, const char* name, const char* types,
                                         const LuaArgs& args) {
  LOG_TRACE_SCOPE();
  if (!state) return TRACE_BOOL(false);
  ReloadChangedScripts();
  if (!name) name = "";
  if (resting_.count(name) != 0) {
    LOG_ERROR("Lua function [%s] rests: it was cut at its limit and waits for its script to change.",
              name);
    LOG_INFO("Call Lua function [%s] return: False|%s", name, LogText(result).c_str());
    return TRACE_BOOL(false);
  }

  const std::vector<int> codes = ParseTypeList(types);
  CallJob job{this, name, &codes, &args};
  const int top = lua_gettop(state);
  const int rc = Run(CallBody, &job, 1);

  bool ok = false;
  bool failed = true;  // the run raised an error or was cut
  if (rc != LUA_OK) {
    // Not the script: converting its arguments ran out of memory, or a
    // finalizer failed meanwhile.
    LOG_ERROR("Calling script exception: %s", TopText(state).c_str());
  } else if (!job.found) {
    LOG_ERROR("Can not find global function: %s", name);
    lua_settop(state, top);
    return TRACE_BOOL(false);
  } else if (!job.roomy) {
    LOG_ERROR("Too many arguments for Lua function [%s]: %d", name, static_cast<int>(codes.size()));
    lua_settop(state, top);
    return TRACE_BOOL(false);
  } else if (job.thrown) {
    LOG_ERROR("Passing the arguments of Lua function [%s] failed.", name);
  } else if (job.errorText) {
    LOG_ERROR("Calling script exception: %s", TopText(state).c_str());
  } else {
    failed = job.status != LUA_OK;
    if (job.firstIsBoolean) {
      // A raised error is a failed call even when its value is a boolean
      // (error(true)): only a returned true counts.
      ok = job.status == LUA_OK && job.first;
    } else {
      LOG_WARN("Return value 1 is not a boolean value.");
    }
    if (job.text) {
      size_t len = 0;
      const char* text = lua_tolstring(state, -1, &len);
      result.assign(text, len);
    } else {
      LOG_WARN("Return value 2 is not a string value.");
    }
  }
  lua_settop(state, top);
  if (ReportCut("Lua function", name, rc != LUA_OK ? rc : job.status)) {
    ok = false;
    failed = true;
  }
  // Cut at its own limit (not by the stop, not by arguments too large for
  // the budget): each later call would stall the room again.
  const bool budgetCut = rc == LUA_OK && job.found && job.status == LUA_ERRMEM;
  const bool rests = cut_ == Cut::kTime || budgetCut;
  LOG_INFO("Call Lua function [%s] return: %s|%s", name, ok ? "True" : "False",
           LogText(result).c_str());
  if (budgetCut) {
    // What the run filled is scattered over the heap, pinned there by the
    // few blocks the state keeps: only a state made anew gives it all back.
    RebuildState();
  } else if (failed) {
    CollectGarbage();
  }
  if (rests) {
    resting_.insert(name);
    LOG_ERROR("Lua function [%s] rests from now on: its calls fail at once until its script "
              "changes.", name);
  }
  return TRACE_BOOL(ok);
}

void LuaScriptEnginePrivate::SetGlobals(const std::vector<std::pair<std::string, int>>& pairs,
                                        const LuaArgs& args) {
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
}

bool LuaScriptEnginePrivate::PushGlobal(const char* list, const LuaArgs& args) {
  LOG_TRACE_SCOPE();
  if (!state) return TRACE_BOOL(true);
  const auto pairs = ParseName(list);
  GlobalJob job{this, &pairs, &args};
  const int top = lua_gettop(state);
  const int rc = Run(GlobalBody, &job, 0);
  if (rc != LUA_OK) {
    LOG_ERROR("Setting script globals failed: %s", TopText(state).c_str());
    ReportCut("Script globals", list ? list : "", rc);
  } else if (job.thrown) {
    LOG_ERROR("Setting script globals failed.");
  }
  lua_settop(state, top);
  if (rc != LUA_OK) CollectGarbage();
  return TRACE_BOOL(true);
}

}  // namespace TavrinBoard
