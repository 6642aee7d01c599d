// The framework base of every business plugin: joins the request processor
// to a transport context and a script engine, connects the router channel at
// start-up, and offers the outgoing event and capability calls.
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
  ~Plugin() override;

  void Initialize(const std::string& name, const std::string& address);
  void Start();
  void Stop();
  virtual void OnInitialize();

  // Raises an event to application `receiver` ("All" or null for all);
  // awaits the answer when receiver names one application and callback is set.
  bool EventTrigger(const Package& package, const Parameter& parameter, const char* receiver,
                    int timeout, ResponseCallback callback);
  // Plain form: the "Actions" document to "Platform", no answer awaited.
  bool CapabilityCall(const Package& package, const Parameter& actions);
  // Script form: the script function composes the request; result (may be
  // null) receives the answer's Parameter.
  bool CapabilityCall(Parameter* result, const Package& package, const char* function,
                      const char* types, const LuaArgs& args);

  TransContext& Context() { return *context_; }
  LuaScriptEngine& Engine() { return *engine_; }
  const std::string& ConfigDirectory() const { return configDir_; }

  // Script file name for a plugin name: "Script_" + name without a leading
  // "Business_" + ".lua".
  static std::string ScriptNameFor(const std::string& pluginName);

 protected:
  void GetDefaultChannel(Session& session);

 private:
  std::unique_ptr<TransContext> context_;
  std::unique_ptr<LuaScriptEngine> engine_;
  std::string configDir_;
};

}  // namespace TavrinBoard
