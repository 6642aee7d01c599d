#include "script/LuaGuards.h"

#include "logging/Log.h"

#include <cstring>

namespace TavrinBoard {

namespace {

// Every function here runs as a Lua C function: a Lua error unwinds it with
// a long jump, so it holds no object with a destructor while it calls Lua.

// Lua's own text for a chunk refused by its mode.
constexpr char kBinaryRefused[] = "attempt to load a binary chunk";

// The mode a load runs with: text only, and nothing at all when the caller
// asked for binary chunks only.
const char* TextMode(lua_State* state, int modeIndex) {
  const char* asked = luaL_optstring(state, modeIndex, "bt");
  return std::strchr(asked, 't') ? "t" : "";
}

// Logs a load that failed because the chunk was precompiled; the error
// message is on top of the stack.
void NoteRefused(lua_State* state, int status, const char* how, const char* name) {
  if (status == LUA_OK || lua_type(state, -1) != LUA_TSTRING) return;
  if (!std::strstr(lua_tostring(state, -1), kBinaryRefused)) return;
  LOG_ERROR("Precompiled chunk refused (%s [%s]): scripts and what they load are text only.", how,
            LogText(name ? name : "?").c_str());
}

// As the base library's load_aux: the function (with env as its first
// upvalue when given), or nil and the message.
int LoadResult(lua_State* state, int status, int envIndex) {
  if (status == LUA_OK) {
    if (envIndex != 0) {
      lua_pushvalue(state, envIndex);
      if (!lua_setupvalue(state, -2, 1)) lua_pop(state, 1);
    }
    return 1;
  }
  lua_pushnil(state);
  lua_insert(state, -2);
  return 2;
}

// The stack slot where a reader's last piece is kept alive.
constexpr int kReaderSlot = 5;

const char* ReadPiece(lua_State* state, void*, size_t* size) {
  luaL_checkstack(state, 2, "too many nested functions");
  lua_pushvalue(state, 1);
  lua_call(state, 0, 1);
  if (lua_isnil(state, -1)) {
    lua_pop(state, 1);
    *size = 0;
    return nullptr;
  }
  if (!lua_isstring(state, -1)) luaL_error(state, "reader function must return a string");
  lua_replace(state, kReaderSlot);
  return lua_tolstring(state, kReaderSlot, size);
}

// load(chunk [, chunkname [, mode [, env]]]), text chunks only.
int GuardedLoad(lua_State* state) {
  size_t length = 0;
  const char* text = lua_tolstring(state, 1, &length);
  const char* mode = TextMode(state, 3);
  const int env = !lua_isnone(state, 4) ? 4 : 0;
  int status = LUA_OK;
  const char* name = nullptr;
  if (text) {
    const bool named = !lua_isnoneornil(state, 2);
    name = luaL_optstring(state, 2, text);
    status = luaL_loadbufferx(state, text, length, name, mode);
    if (!named) name = "(string)";
  } else {
    name = luaL_optstring(state, 2, "=(load)");
    luaL_checktype(state, 1, LUA_TFUNCTION);
    lua_settop(state, kReaderSlot);
    status = lua_load(state, ReadPiece, nullptr, name, mode);
  }
  NoteRefused(state, status, "load", name);
  return LoadResult(state, status, env);
}

// loadfile([filename [, mode [, env]]]), text chunks only.
int GuardedLoadfile(lua_State* state) {
  const char* file = luaL_optstring(state, 1, nullptr);
  const char* mode = TextMode(state, 2);
  const int env = !lua_isnone(state, 3) ? 3 : 0;
  const int status = luaL_loadfilex(state, file, mode);
  NoteRefused(state, status, "loadfile", file ? file : "stdin");
  return LoadResult(state, status, env);
}

int DofileContinue(lua_State* state, int, lua_KContext) { return lua_gettop(state) - 1; }

// dofile([filename]), text chunks only.
int GuardedDofile(lua_State* state) {
  const char* file = luaL_optstring(state, 1, nullptr);
  lua_settop(state, 1);
  const int status = luaL_loadfilex(state, file, "t");
  if (status != LUA_OK) {
    NoteRefused(state, status, "dofile", file ? file : "stdin");
    return lua_error(state);
  }
  lua_callk(state, 0, LUA_MULTRET, 0, DofileContinue);
  return DofileContinue(state, 0, 0);
}

// The Lua file searcher of require, loading text chunks only. Upvalue 1:
// the package table.
int TextSearcher(lua_State* state) {
  const char* name = luaL_checkstring(state, 1);
  lua_getfield(state, lua_upvalueindex(1), "searchpath");
  lua_pushvalue(state, 1);
  if (lua_getfield(state, lua_upvalueindex(1), "path") != LUA_TSTRING) {
    return luaL_error(state, "'package.path' must be a string");
  }
  lua_call(state, 2, 2);
  if (lua_isnil(state, -2)) return 1;  // the message of where it looked
  lua_pop(state, 1);
  const char* file = lua_tostring(state, -1);
  if (!file) return luaL_error(state, "'package.searchpath' must return a file name");
  const int status = luaL_loadfilex(state, file, "t");
  if (status != LUA_OK) {
    NoteRefused(state, status, "require", file);
    return luaL_error(state, "error loading module '%s' from file '%s':\n\t%s", name, file,
                      lua_tostring(state, -1));
  }
  lua_pushvalue(state, -2);  // the file name, the loader's second argument
  return 2;
}

int RefusedLoadlib(lua_State* state) {
  const char* library = luaL_checkstring(state, 1);
  LOG_ERROR("Native module refused (package.loadlib [%s]): scripts load Lua text only.",
            LogText(library).c_str());
  lua_pushnil(state);
  lua_pushliteral(state, "native modules are not loaded by the platform's scripts");
  lua_pushliteral(state, "absent");
  return 3;
}

int RefusedSethook(lua_State*) {
  LOG_WARN("debug.sethook refused: the platform's hook stays in place.");
  return 0;
}

int RefusedExit(lua_State* state) {
  return luaL_error(state, "os.exit refused: a script may not end the host");
}

// Sets table[key] = function (the table on top of the stack).
void SetFunction(lua_State* state, const char* key, lua_CFunction function) {
  lua_pushcfunction(state, function);
  lua_setfield(state, -2, key);
}

}  // namespace

void InstallLuaGuards(lua_State* state) {
  const int top = lua_gettop(state);
  lua_rawgeti(state, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  SetFunction(state, "load", GuardedLoad);
  SetFunction(state, "loadfile", GuardedLoadfile);
  SetFunction(state, "dofile", GuardedDofile);
  lua_settop(state, top);

  // The library tables as require hands them out (the globals are the same
  // tables).
  luaL_getsubtable(state, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
  const int loaded = lua_gettop(state);
  if (lua_getfield(state, loaded, "debug") == LUA_TTABLE) SetFunction(state, "sethook", RefusedSethook);
  lua_settop(state, loaded);
  if (lua_getfield(state, loaded, "os") == LUA_TTABLE) SetFunction(state, "exit", RefusedExit);
  lua_settop(state, loaded);
  if (lua_getfield(state, loaded, "package") == LUA_TTABLE) {
    const int package = lua_gettop(state);
    SetFunction(state, "loadlib", RefusedLoadlib);
    // Searchers: the preload table stays; Lua files as text; no C modules.
    if (lua_getfield(state, package, "searchers") == LUA_TTABLE) {
      lua_pushvalue(state, package);
      lua_pushcclosure(state, TextSearcher, 1);
      lua_rawseti(state, -2, 2);
      lua_pushnil(state);
      lua_rawseti(state, -2, 4);
      lua_pushnil(state);
      lua_rawseti(state, -2, 3);
    }
  }
  lua_settop(state, top);
}

int LoadTextChunk(lua_State* state, const char* data, size_t size, const char* chunkName) {
  const int status = luaL_loadbufferx(state, data, size, chunkName, "t");
  NoteRefused(state, status, "script file", chunkName);
  return status;
}

}  // namespace TavrinBoard
