// The plugin base: lifecycle (configuration directory, script, router
// channel, processor threads) and the outgoing events and capability calls.
//
// A caller that waits for an answer arms its session before the request goes
// out, so an answer that a completion worker delivers before the caller has
// reached Wait() is kept for it instead of being lost.
#include "framework/Plugin.h"

#include "logging/Log.h"
#include "os/Path.h"
#include "wire/Protocol.h"

#include <climits>
#include <cstring>

namespace TavrinBoard {

// The Processor base is built before the members, so its stop flag already exists when the context
// and the engine receive it.
Plugin::Plugin()
    : Processor(),
      context_(std::make_unique<TransContext>(StopFlag())),
      engine_(std::make_unique<LuaScriptEngine>(StopFlag())) {}  // stopping cuts a running script

// The processor stops first because its threads run hooks that may use the engine and the channel.
Plugin::~Plugin() {
  LOG_TRACE_SCOPE();
  StopProcessor();
  engine_.reset();   // its directory monitors end
  context_.reset();  // its channels close, its workers end
}

std::string Plugin::ScriptNameFor(const std::string& pluginName) {
  return "Script_" + wire::AppName(pluginName) + ".lua";
}

void Plugin::Initialize(const std::string& name, const std::string& address) {
  LOG_TRACE_SCOPE();
  SetName(name);

  // The configuration directory: beside the host executable, or beside its
  // parent directory.
  const std::string exeDir = os::DirectoryOf(os::ExecutablePath());
  const std::string sep(1, os::Separator());
  configDir_.clear();
  if (!exeDir.empty()) {
    const std::string beside = exeDir + sep + "conf";
    const std::string above = exeDir + sep + ".." + sep + "conf";
    if (os::PathExists(beside)) {
      configDir_ = beside;
    } else if (os::PathExists(above)) {
      configDir_ = above;
    }
  }

  // A missing directory costs only the script: the hook and the channel connection below still
  // run.
  if (configDir_.empty()) {
    LOG_ERROR("conf directority not exists.");
  } else {
    engine_->LoadScript(configDir_ + sep + ScriptNameFor(name));
  }

  // Runs after the script load, so an override can already use Engine() and ConfigDirectory(), but
  // no default channel has been set yet.
  OnInitialize();

  // The callback captures this plugin, which is why the destructor resets the context while the
  // plugin's own members still exist.
  context_->Initialize(name, [this](const char* n) { return CreateRegisterPkg(n); });
  TransChannelPtr channel = context_->ConnectChannel(address, name + "_Router");
  context_->SetDefaultChannel(channel);
}

void Plugin::Start() {
  LOG_TRACE_SCOPE();
  TransChannelPtr channel = context_->GetDefaultChannel();
  if (channel) StartProcessor(channel);
}

void Plugin::Stop() {
  LOG_TRACE_SCOPE();
  StopProcessor();
}

void Plugin::OnInitialize() {}

bool Plugin::EventTrigger(const Package& package, const Parameter& parameter, const char* receiver,
                          int timeout, ResponseCallback callback) {
  LOG_TRACE_SCOPE();
  // The null test must come before strcmp, which cannot take a null pointer.
  const bool awaited = receiver != nullptr && std::strcmp(receiver, "All") != 0 &&
                       static_cast<bool>(callback);

  auto session = std::make_shared<Event>(Name(), parameter, std::move(callback));
  session->SetReceiver(receiver);
  session->SetSessionId(package.SessionId().c_str());
  session->SetNeedResponse(awaited);
  session->SetTimeout(awaited ? timeout : 0);

  // Checked before registration, so a refused event takes no place in the processor's bounded
  // request list.
  if (session->Receiver() == Name()) {
    LOG_ERROR("Can't trigger your own event.");
    return TRACE_BOOL(false);
  }

  // Registration precedes the send because TakeRequest finds the session by its Sequence, and an
  // answer without a registered session is only logged. Arming precedes registration because the
  // time-out thread can see the session from that moment on.
  if (awaited) {
    session->Arm();
    if (!PushRequest(session)) {
      LOG_WARN("failure to push event into vector.");
      return TRACE_BOOL(false);
    }
  }

  GetDefaultChannel(*session);

  if (awaited && session->Wait()) {
    session->ProcessResponse();  // runs the callback here
  }
  return TRACE_BOOL(true);
}

// The caller is not told whether a channel was there. An awaited event without one is therefore
// still waited for, and ends with the time-out failure, ErrCode 998, once the time-out thread
// finds it due.
void Plugin::GetDefaultChannel(Session& session) {
  LOG_TRACE_SCOPE();
  TransChannelPtr channel = context_->GetDefaultChannel();
  if (!channel) return;
  Package& package = session;
  LOG_INFO("Trigger Event: %s", LogText(package.ToString()).c_str());
  channel->Send(package);
}

// The session is never registered: it only builds the request, so this form works even while
// another call holds the request list.
bool Plugin::CapabilityCall(const Package& package, const Parameter& actions) {
  LOG_TRACE_SCOPE();
  auto session = std::make_shared<Ability>(Name(), package.SessionId().c_str(), actions);
  session->SetReceiver("Platform");
  session->SetNeedResponse(false);
  session->SetTimeout(0);

  TransChannelPtr channel = context_->GetDefaultChannel();
  if (channel) {
    Package& request = *session;
    LOG_INFO("Capability Call: %s", LogText(request.ToString()).c_str());
    channel->Send(request);
  }
  return TRACE_BOOL(true);
}

bool Plugin::CapabilityCall(Parameter* result, const Package& package, const char* function,
                            const char* types, const LuaArgs& args) {
  LOG_TRACE_SCOPE();
  std::string text;
  engine_->PushGlobal("context=context", LuaArgs{package});
  if (!engine_->CallLuaFunc(text, function, types, args)) {
    LOG_ERROR("Call lua function failed.");
    return TRACE_BOOL(false);
  }

  // The script's answer; a text that does not parse leaves it empty.
  Package answer;
  answer.Parse(text);

  auto session =
      std::make_shared<Ability>(Name(), package.SessionId().c_str(), answer.GetParameter());
  const std::string receiver = answer.Receiver();
  // An answer that names no receiver goes to "All", which also rules out waiting for a response
  // below.
  session->SetReceiver(receiver.empty() ? "All" : receiver.c_str());

  bool needResponse = false;
  int32_t timeout = 0;
  // Waiting needs both a single receiver and a place for the answer; otherwise the script's own
  // NeedResponse and Timeout are ignored.
  if (session->Receiver() != "All" && result != nullptr) {
    needResponse = answer.NeedResponse();
    const uint32_t asked = answer.Timeout();
    // In seconds: 0 becomes 5, 30 stays 30, and 3000000000 is cut to INT32_MAX (2147483647) so
    // that the cast cannot turn it negative.
    timeout = asked == 0 ? 5 : static_cast<int32_t>(asked > INT32_MAX ? INT32_MAX : asked);
  }
  session->SetNeedResponse(needResponse);
  session->SetTimeout(timeout);

  if (needResponse) {
    session->Arm();
    // A full list ends the call before anything is sent, though the script function has already
    // run.
    if (!PushRequest(session)) {
      LOG_WARN("failure to push event into vector...");
      return TRACE_BOOL(false);
    }
  }

  TransChannelPtr channel = context_->GetDefaultChannel();
  if (channel) {
    Package& request = *session;
    LOG_INFO("Capability Call1111: %s", LogText(request.ToString()).c_str());
    channel->Send(request);
  }

  // False here means that no answer was awaited, not that the send failed.
  if (!needResponse) return TRACE_BOOL(false);

  // This session has no callback, so the answer is read directly instead of through
  // ProcessResponse. The time-out thread's failure also arrives as an answer and is logged below
  // with code 998; the error at the end is for a wait that ended with none.
  if (session->Wait()) {
    Package response = session->GetResponse();
    LOG_INFO("Trigger Event response: %s", LogText(response.ToString()).c_str());
    // Only a "Success" answer writes to result, which cannot be null here because needResponse was
    // set only with a result given. After a failure the caller's value is unchanged.
    if (response.Result() == "Success") {
      *result = response.GetParameter();
      return TRACE_BOOL(true);
    }
    LOG_WARN("Trigger Event returns a failure: code=%s, errmsg=%s", response.ErrCode().c_str(),
             response.ErrMsg().c_str());
    return TRACE_BOOL(false);
  }

  PopupLastRequest();
  LOG_ERROR("Trigger Event to return failure or timeout.");
  return TRACE_BOOL(false);
}

}  // namespace TavrinBoard
