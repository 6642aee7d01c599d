// The two entry points of the plugin library. The host calls them from its
// own thread, one after the other, never concurrently: the process-wide
// plugin reference therefore has no lock.
#include "platform/Dorrit.h"

#include "logging/Log.h"
#include "os/Library.h"
#include "platform/AppCatalog.h"
#include "platform/DorritPlugin.h"
#include "wire/Json.h"

#include <exception>
#include <memory>

namespace {

// The one plugin object of the process; empty before the first StartPlugin
// and after StopPlugin.
//
// A host that unloads the library or ends the process without StopPlugin
// breaks the contract; it must still neither hang nor crash:
// - while a plugin runs, the library holds a reference to itself, so an
//   unload leaves it mapped and its threads keep running on mapped code
//   (StopPlugin gives the reference back once they are joined);
// - at process end the holder releases a running plugin only where that is
//   safe. On Windows the other threads are already gone by then and joining
//   them under the loader lock would wait for ever, so the object is left to
//   the system; elsewhere it is stopped and released as StopPlugin would.
// Every line logged so far is on disk when it returns (LogLibrary may write
// on a thread of its own).
void FlushLog() {
  if (Log4* log = Log4::Instance()) log->Flush();
}

struct PluginHolder {
  std::shared_ptr<DorritPlugin> plugin;
  bool moduleHeld = false;

  ~PluginHolder() {
    if (!plugin) {
      if (!TavrinBoard::os::ProcessExiting()) FlushLog();  // the lines of the unload
      return;
    }
    if (TavrinBoard::os::ProcessExiting()) {
      new std::shared_ptr<DorritPlugin>(std::move(plugin));  // left to the system
      return;
    }
    try {
      plugin->Stop();
    } catch (...) {
    }
    plugin.reset();
    FlushLog();
  }
};

// The objects the plugin's threads read that are built on first use (the JSON
// writer settings, the empty member, the catalogue) are built here, before
// the holder: the exit destructors run in the reverse order, so a plugin
// still running at exit is stopped before anything it reads is destroyed.
[[maybe_unused]] const bool g_builtBeforeTheHolder =
    (TavrinBoard::wire::CompactJson(TavrinBoard::wire::Member(Json::Value(), "")),
     AppCatalog::Instance(), true);

PluginHolder g_holder;

}  // namespace

extern "C" DORRIT_EXPORT int StartPlugin(const char* name, const char* address) {
  // A null text from the host counts as the empty text.
  if (!name) name = "";
  if (!address) address = "";
  LOG_INFO("StartPlugin():name=%s|addr=%s", name, address);
  if (g_holder.plugin) return 0;
  try {
    auto plugin = std::make_shared<DorritPlugin>();
    g_holder.plugin = plugin;
    if (!g_holder.moduleHeld) g_holder.moduleHeld = TavrinBoard::os::HoldOwnModule();
    plugin->Initialize(name, address);
    plugin->Start();
  } catch (const std::exception& e) {
    // Nothing may cross into the host: a plugin that could not be made is
    // dropped and the next StartPlugin tries again.
    LOG_ERROR("StartPlugin() failed: %s", e.what());
    g_holder.plugin.reset();
  } catch (...) {
    LOG_ERROR("StartPlugin() failed: unknown exception.");
    g_holder.plugin.reset();
  }
  return 0;
}

extern "C" DORRIT_EXPORT int StopPlugin() {
  if (!g_holder.plugin) return 0;
  try {
    g_holder.plugin->Stop();
    g_holder.plugin.reset();
  } catch (...) {
    LOG_ERROR("StopPlugin() failed: unknown exception.");
    g_holder.plugin.reset();
  }
  FlushLog();
  // Every thread of the plugin has ended: the library may be unloaded now.
  if (g_holder.moduleHeld) {
    g_holder.moduleHeld = false;
    TavrinBoard::os::ReleaseOwnModule();
  }
  return 0;
}
