// The framework base of every business plugin: joins the request processor
// to a transport context and a script engine, connects the router channel at
// start-up, and offers the outgoing event and capability calls.
//
// Threads: the host thread makes, initialises, starts, stops and releases
// the plugin. The outgoing calls are made from the processing thread (from
// the hooks) or any other thread; the script engine is used only from the
// host thread while initialising and from the processing thread after.
// A call that awaits an answer registers its session first (the processor
// holds one at a time) and blocks its thread until the completion worker
// that receives the answer delivers it, or the time-out thread the time-out. Failures are logged and return false.
#pragma once

#include "messages/Package.h"
#include "messages/Parameter.h"
#include "framework/Processor.h"
#include "messages/Session.h"
#include "framework/TransContext.h"
#include "script/LuaScriptEngine.h"

#include <memory>
#include <string>

namespace TavrinBoard {

class Plugin : public Processor {
 public:
  Plugin();
  // Stops the processor, then releases the script engine (its monitors end)
  // and the transport (its channels close, its workers end). Host thread.
  ~Plugin() override;

  // Finds the configuration directory, loads the plugin's script, calls
  // OnInitialize, and connects the channel "<name>_Router" to address as the
  // default channel (connected later, on its connection thread). Failures
  // are logged only. Host thread, once.
  void Initialize(const std::string& name, const std::string& address);
  // Starts the processor's threads on the default channel; nothing without
  // one. Host thread.
  void Start();
  void Stop();  // StopProcessor
  // Hook of Initialize, on the host thread, before the channel connects.
  virtual void OnInitialize();

  // Raises an event to application `receiver` ("All" or null for all);
  // awaits the answer when receiver names one application and callback is set.
  // Then blocks up to 1.25 x timeout seconds: the answer, or the time-out
  // failure the time-out thread makes after timeout seconds, runs the
  // callback on this thread with no lock held. Should the wait end first,
  // the session stays registered and the thread that delivers its answer
  // (a completion worker) or its time-out (the time-out thread) runs the
  // callback itself, with no processor lock held. False when receiver is this plugin or a session is
  // registered already; true otherwise, answered or not.
  bool EventTrigger(const Package& package, const Parameter& parameter, const char* receiver,
                    int timeout, ResponseCallback callback);
  // Plain form: the "Actions" document to "Platform", no answer awaited;
  // always true.
  bool CapabilityCall(const Package& package, const Parameter& actions);
  // Script form: the script function composes the request; result (may be
  // null) receives the answer's Parameter. Processing thread (it calls the
  // script). With a result and a receiver other than "All" it awaits the
  // answer, blocking up to 1.25 x its time-out; true only for a "Success"
  // answer in time. False when the function fails, when no answer is
  // awaited, or on a failure answer or time-out.
  bool CapabilityCall(Parameter* result, const Package& package, const char* function,
                      const char* types, const LuaArgs& args);

  // Never null while the plugin lives.
  TransContext& Context() { return *context_; }
  LuaScriptEngine& Engine() { return *engine_; }
  const std::string& ConfigDirectory() const { return configDir_; }

  // Script file name for a plugin name: "Script_" + name without a leading
  // "Business_" + ".lua".
  static std::string ScriptNameFor(const std::string& pluginName);

 protected:
  // Sends the session's request on the default channel (nothing without one).
  void GetDefaultChannel(Session& session);

 private:
  std::unique_ptr<TransContext> context_;
  std::unique_ptr<LuaScriptEngine> engine_;
  std::string configDir_;
};

}  // namespace TavrinBoard
