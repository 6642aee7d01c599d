// Construction, the handler table, event dispatch and the handlers that only
// relay an event to "Platform" as a capability call.
#include "platform/DorritPlugin.h"

#include "logging/Log.h"
#include "platform/DorritPluginJson.h"
#include "platform/Utils.h"

#include <utility>

using TavrinBoard::Package;
using TavrinBoard::Parameter;

using dorrit_platform::MemberOrNull;
using dorrit_platform::StringMember;

namespace {

// An "Actions" document with the one entry "Platform" = entry.
Parameter PlatformActions(Json::Value entry) {
  // Indexing creates the "Actions" object on the way, so the document reads {"Actions":
  // {"Platform": entry}}.
  Parameter actions;
  actions.Root()["Actions"]["Platform"] = std::move(entry);
  return actions;
}

}  // namespace

DorritPlugin::DorritPlugin() {
  auto bind = [this](void (DorritPlugin::*handler)(const Package&, const Parameter&, Parameter*)) {
    return Handler([this, handler](const Package& package, const Parameter& parameter,
                                   Parameter* result) { (this->*handler)(package, parameter, result); });
  };
  // The table of platform/PlatformVocabulary.def, in its order.
#define PLATFORM_ACTION(action, handler, text) handlers_.emplace(action, bind(&DorritPlugin::handler));
#include "platform/PlatformVocabulary.def"
}

DorritPlugin::~DorritPlugin() {
  // The processor threads must be gone before the members they use are.
  StopProcessor();
  journal_.Remove();
}

void DorritPlugin::OnInitialize() {
  LOG_TRACE_SCOPE();
  const std::string path = StateJournal::PathFor(Name());
  if (path.empty()) {
    LOG_WARN("No folder for the state journal: the state is not kept across a crash.");
    return;
  }
  PlatformState previous;
  if (journal_.Open(path, &previous) == StateJournal::Start::kTakenBack) {
    TakeBack(previous);
    PrinfStack();
  }
}

PlatformState DorritPlugin::CurrentState() const {
  PlatformState state;
  state.statuses = statuses_.Entries();
  state.stack.assign(businessStack_.Items().begin(), businessStack_.Items().end());
  state.screens = screens_;
  state.versions = versions_;
  return state;
}

void DorritPlugin::TakeBack(const PlatformState& state) {
  for (const auto& entry : state.statuses) statuses_.SetStatus(entry.first, entry.second);
  businessStack_.Clear();
  for (auto it = state.stack.rbegin(); it != state.stack.rend(); ++it) businessStack_.Push(*it);
  screens_ = state.screens;
  versions_ = state.versions;
}

// The assignment takes no lock, while OnAppInitialize reads and calls the source on the processing
// thread; hence the rule to replace it only between events.
void DorritPlugin::SetScreenSource(ScreenSource source) { screenSource_ = std::move(source); }

void DorritPlugin::OnEvent(const Package& package, const Parameter& parameter, Parameter* result) {
  const std::string action = StringMember(parameter, "Action");
  auto it = handlers_.find(action);
  if (it == handlers_.end()) return;
  Parameter inner(MemberOrNull(parameter, "Parameter"));
  it->second(package, inner, result);
  journal_.Note(CurrentState());
}

void DorritPlugin::OnQuitApplication(const Package&, const Parameter&, Parameter*) {
  LOG_TRACE_SCOPE();
}

void DorritPlugin::OnWebSocketConnCng(const Package& package, const Parameter& parameter,
                                      Parameter*) {
  LOG_TRACE_SCOPE();
  Json::Value entry(Json::objectValue);
  entry["Action"] = "WebSocketConnCng";
  // Only the text of "State" travels on, directly in the entry and "" when absent; the relays that
  // send "Parameter" pass the whole input.
  entry["State"] = StringMember(parameter, "State");
  CapabilityCall(package, PlatformActions(std::move(entry)));
}

void DorritPlugin::OnRefreshLoginResult(const Package& package, const Parameter& parameter,
                                        Parameter*) {
  LOG_TRACE_SCOPE();
  Json::Value entry(Json::objectValue);
  entry["Action"] = "RefreshLoginResult";
  // Passed on whole and unread, so members added by the sender reach "Platform" with no change
  // here.
  entry["Parameter"] = parameter.GetValue();
  CapabilityCall(package, PlatformActions(std::move(entry)));
}

void DorritPlugin::OnProjEsharePortInitErrEvt(const Package& package, const Parameter&,
                                              Parameter*) {
  LOG_TRACE_SCOPE();
  Json::Value entry(Json::objectValue);
  entry["Action"] = "EsharePortInitFailed";
  CapabilityCall(package, PlatformActions(std::move(entry)));
}

void DorritPlugin::OnSystemDisplayMode(const Package& package, const Parameter& parameter,
                                       Parameter*) {
  LOG_TRACE_SCOPE();
  Json::Value entry(Json::objectValue);
  entry["Action"] = "SystemDisplayMode";
  entry["Parameter"] = parameter.GetValue();
  CapabilityCall(package, PlatformActions(std::move(entry)));
}

void DorritPlugin::OnHostedNetworkSwChanged(const Package& package, const Parameter& parameter,
                                            Parameter*) {
  LOG_TRACE_SCOPE();
  // Unlike the other relays, this names the capability in the call and hands the parameter over as
  // the one element of a list, with no "Actions" document.
  CapabilityCall(nullptr, package, "OnHostedNetworkSwChanged", "object", {parameter});
}
