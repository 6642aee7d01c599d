// The two entry points of the plugin library. The host calls them from its
// own thread, one after the other, never concurrently: the process-wide
// plugin reference therefore has no lock.
#include "platform/Dorrit.h"

#include "logging/Log.h"
#include "platform/DorritPlugin.h"

#include <exception>
#include <memory>

namespace {

// The one plugin object of the process; empty before the first StartPlugin
// and after StopPlugin. Released at unload when the host never stopped it.
std::shared_ptr<DorritPlugin> g_plugin;

}  // namespace

extern "C" DORRIT_EXPORT int StartPlugin(const char* name, const char* address) {
  // A null text from the host counts as the empty text.
  if (!name) name = "";
  if (!address) address = "";
  LOG_INFO("StartPlugin():name=%s|addr=%s", name, address);
  if (g_plugin) return 0;
  try {
    auto plugin = std::make_shared<DorritPlugin>();
    g_plugin = plugin;
    plugin->Initialize(name, address);
    plugin->Start();
  } catch (const std::exception& e) {
    // Nothing may cross into the host: a plugin that could not be made is
    // dropped and the next StartPlugin tries again.
    LOG_ERROR("StartPlugin() failed: %s", e.what());
    g_plugin.reset();
  } catch (...) {
    LOG_ERROR("StartPlugin() failed: unknown exception.");
    g_plugin.reset();
  }
  return 0;
}

extern "C" DORRIT_EXPORT int StopPlugin() {
  if (!g_plugin) return 0;
  try {
    g_plugin->Stop();
    g_plugin.reset();
  } catch (...) {
    LOG_ERROR("StopPlugin() failed: unknown exception.");
    g_plugin.reset();
  }
  return 0;
}
