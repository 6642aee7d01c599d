// The business plugin of the application "Platform", the coordinator of the
// device: it keeps which application is in front (the business stack), the
// last reported status of each application, the monitors, and answers the
// other applications' configuration queries.
//
// Every event addressed to it carries "Action" (the handler to run) and
// "Parameter" (the handler's input). All handlers, OnQuery and every use of
// the stack, the version table and the screen map run on the processor's one
// processing thread; only the status registry has a lock of its own.
//
// The units, each calling only those after it: DorritPlugin.cpp
// (construction, the handler table, dispatch, relays), DorritPlugin4Event.cpp
// (state reports, reset, statuses, screens), DorritPlugin4Query.cpp
// (configuration queries), DorritPlugin4Jump.cpp (applying a switch decision,
// activation and the stack log), then AppSwitch (the decision itself) and
// StatusRegistry (the statuses and their lock).
#pragma once

#include "messages/Package.h"
#include "messages/Parameter.h"
#include "framework/Plugin.h"
#include "platform/ScreenRect.h"
#include "platform/StackT.h"
#include "platform/StateJournal.h"
#include "platform/StatusRegistry.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class DorritPlugin : public TavrinBoard::Plugin {
 public:
  using Package = TavrinBoard::Package;
  using Parameter = TavrinBoard::Parameter;
  // A handler: triggering package, the event's inner parameter, result (null
  // when no response is wanted; no handler of the platform writes to it).
  using Handler = std::function<void(const Package&, const Parameter&, Parameter*)>;
  // Source of the attached monitors; Utils::GetScreensRect unless replaced.
  using ScreenSource = std::function<ScreenMap()>;

  // Largest number of entries the business stack holds.
  static constexpr size_t kStackLimit = 32;

  DorritPlugin();
  // A clean stop: the processor's threads end, then the state journal is
  // removed (so the next start is clean).
  ~DorritPlugin() override;

  // Opens the state journal beside the logs and, when the previous run did
  // not stop cleanly, takes its state back (host thread, before the channel
  // connects).
  void OnInitialize() override;

  // Dispatches by the parameter's "Action" through the handler table; an
  // unknown action (or none) is ignored silently. What a handler changed is
  // handed to the state journal.
  void OnEvent(const Package& package, const Parameter& parameter, Parameter* result) override;
  // Answers every known member name of the query's parameter in result.
  void OnQuery(const Package& package, const Parameter& parameter, Parameter* result) override;

  // --- Handlers of the table (DorritPlugin.cpp: relays and quit) ---
  void OnQuitApplication(const Package& package, const Parameter& parameter, Parameter* result);
  void OnWebSocketConnCng(const Package& package, const Parameter& parameter, Parameter* result);
  void OnRefreshLoginResult(const Package& package, const Parameter& parameter, Parameter* result);
  void OnProjEsharePortInitErrEvt(const Package& package, const Parameter& parameter,
                                  Parameter* result);
  void OnSystemDisplayMode(const Package& package, const Parameter& parameter, Parameter* result);
  void OnHostedNetworkSwChanged(const Package& package, const Parameter& parameter,
                                Parameter* result);

  // --- DorritPlugin4Event.cpp ---
  void OnStateChanged(const Package& package, const Parameter& parameter, Parameter* result);
  void OnResetEvt(const Package& package, const Parameter& parameter, Parameter* result);
  void OnQuentaPWDChangedEvt(const Package& package, const Parameter& parameter,
                             Parameter* result);
  void OnAppInitialize(const Package& package, const Parameter& parameter, Parameter* result);
  void OnDisplayDevChanged(const Package& package, const Parameter& parameter, Parameter* result);
  // Rebuilds the screen map from the member "ScreenInfo" of parameter.
  void FreshScreens(const Parameter& parameter);

  // --- DorritPlugin4Jump.cpp ---
  // After appName stopped: logs the stack, applies DecideSwitch (AppSwitch.h)
  // to it and activates the chosen application.
  void DoJump(const Package& package, const std::string& appName, int32_t businessCnt);
  // Sends "Activate" to appName.
  void Jump2App(const Package& package, const std::string& appName);
  // Tells "ProjectorApp" the current application.
  void AppChangeEvt(const Package& package, const std::string& appName);
  void PrinfStack();

  // --- DorritPlugin4Query.cpp ---
  // Raises "XmlConfig" to all with the parameter's "KeyXmlConfig".
  void OnGetConfig(const Package& package, const Parameter& parameter, Parameter* result);

  // --- Inspection and seams (tests, tools) ---
  const StackT<std::string>& BusinessStack() const { return businessStack_; }
  StatusRegistry& Statuses() { return statuses_; }
  const StatusRegistry& Statuses() const { return statuses_; }
  const ScreenMap& Screens() const { return screens_; }
  const std::map<std::string, Handler>& Handlers() const { return handlers_; }
  // Replaces the monitor enumeration used by OnAppInitialize; an empty
  // function restores Utils::GetScreensRect. Only while no event is processed.
  void SetScreenSource(ScreenSource source);
  // What the state journal keeps, as it is now; and the same put back.
  // Processing thread (or the host thread while nothing is processed).
  PlatformState CurrentState() const;
  void TakeBack(const PlatformState& state);
  const StateJournal& Journal() const { return journal_; }

 private:
  // Text of the display mode for a number of monitors.
  static const char* ModeName(size_t count);

  std::map<std::string, Handler> handlers_;
  std::map<std::string, std::string> versions_;
  StatusRegistry statuses_;
  StackT<std::string> businessStack_;
  ScreenMap screens_;
  ScreenSource screenSource_;
  StateJournal journal_;
};
