// The request processor over a scripted channel: dispatch, answers, the
// receiver filter, responses and time-outs of outstanding requests, the
// registration text, and survival of requests that cannot be handled.
#include "support/FakeChannel.h"
#include "support/Json.h"

#include "framework/Processor.h"
#include "framework/TransChannelPrivate.h"
#include "framework/TransContext.h"
#include "logging/Log.h"
#include "messages/Session.h"
#include "support/TestSupport.h"
#include "transport/TestPeer.h"
#include "wire/Json.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace dorrit_test {
namespace {

using TavrinBoard::Event;
using TavrinBoard::Package;
using TavrinBoard::Parameter;
using TavrinBoard::Session;

constexpr LogLevel kInfo = LogLevel::Info;
constexpr LogLevel kWarn = LogLevel::Warn;
constexpr LogLevel kError = LogLevel::Error;

// The value becomes the package's root as it stands, so a test can leave members out or give them
// unusual types.
Package PackageOf(const Json::Value& value) {
  Package p;
  p.Root() = value;
  return p;
}

// A processor whose hooks record their calls and run a behaviour set by the test.
class TestProcessor : public TavrinBoard::Processor {
 public:
  // One hook call as seen from inside it. The texts are taken during the call, so a test can
  // compare them after the request is gone; hasResult tells whether the hook was given somewhere
  // to write a result.
  struct Call {
    std::string hook;
    bool hasResult;
    std::string parameter;
    std::string sequence;
  };
  using Behaviour = std::function<void(const std::string& hook, const Package& request,
                                       const Parameter& parameter, Parameter* result)>;

  // Stops the threads while mutex_, calls_ and behaviour_ still exist. The base destructor runs
  // after these members are destroyed, too late for a hook that is still running.
  ~TestProcessor() override { StopProcessor(); }

  // The three hooks differ only in the name they record, so a test sees from Calls() which one the
  // request type was dispatched to.
  void OnEvent(const Package& r, const Parameter& p, Parameter* out) override { Hook("Event", r, p, out); }
  void OnQuery(const Package& r, const Parameter& p, Parameter* out) override { Hook("Query", r, p, out); }
  void OnAbility(const Package& r, const Parameter& p, Parameter* out) override { Hook("Ability", r, p, out); }

  // May be called while the processor runs. Hook copies the behaviour for each call, so a call in
  // progress keeps the old one and the next call gets the new one.
  void SetBehaviour(Behaviour b) {
    std::lock_guard<std::mutex> lock(mutex_);
    behaviour_ = std::move(b);
  }
  // Returns a copy taken under the lock, as hooks may add further calls from the processor's
  // thread meanwhile.
  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  // Records the call before running the behaviour, so a call whose behaviour throws or blocks is
  // already in Calls().
  void Hook(const char* name, const Package& request, const Parameter& parameter, Parameter* result) {
    Behaviour b;
    {
      // The lock covers only the recording and the copy. Several behaviours block until the test
      // releases them, and holding the mutex that long would also block Calls() and SetBehaviour()
      // on the test thread.
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back({name, result != nullptr, parameter.ToString(), request.Sequence()});
      b = behaviour_;
    }
    // Without a behaviour the hook returns with the result untouched; calling an empty
    // std::function would throw instead.
    if (b) b(name, request, parameter, result);
  }

  // Guards calls_ and behaviour_, which the test thread and the processor's thread both use.
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  Behaviour behaviour_;
};

class ProcessorTest : public ::testing::Test {
 protected:
  // Must equal the Receiver in BaseRequest and in the marker query, or the receiver filter drops
  // them and Exchange gets no answer.
  static constexpr const char* kName = "Business_Platform";

  void SetUp() override {
    // The name is set before the threads start, since incoming requests are compared with it from
    // the first one on.
    processor_.SetName(kName);
    processor_.StartProcessor(channel_);
  }
  // Ends the threads before any member of the fixture is destroyed. The destructor of
  // TestProcessor stops the processor again, which has no effect the second time.
  void TearDown() override { processor_.StopProcessor(); }

  // Injects request, then a marker query that asks for an answer, and waits
  // for the marker's answer: requests are handled in order, so everything
  // the request caused has been sent by then. Returns what the request sent.
  std::vector<Json::Value> Exchange(const Json::Value& request) {
    // Index of the first package this request can cause. It is taken before the injection, so an
    // answer sent at once is not missed.
    const size_t before = channel_->Sent().size();
    channel_->Inject(PackageOf(request));
    // Each call gets a new marker, so the answer to an earlier one cannot end this wait. The
    // search text includes the closing quote, which keeps MARK1 from matching inside MARK10.
    const std::string marker = "MARK" + std::to_string(++markers_);
    Json::Value query = ParseJson(R"({"MsgType":"Request","ReqType":"Query","NeedResponse":true,
                                      "Sender":"Business_Test","Receiver":"Business_Platform"})");
    query["Sequence"] = marker;
    channel_->Inject(PackageOf(query));
    // A failure ends here with nothing caused: the callers index the result.
    if (!channel_->WaitSentText("\"Sequence\":\"" + marker + "\"")) {
      ADD_FAILURE() << "the marker query " << marker << " was not answered";
      return {};
    }
    std::vector<Json::Value> sent;
    channel_->WaitSent(0, &sent);
    // The loop below takes the last package to be the marker's answer and leaves it out, so this
    // must hold before the packages are split.
    if (sent.empty() || sent.back()["Sequence"].asString() != marker) {
      ADD_FAILURE() << "the marker's answer is not the last one sent";
      return {};
    }
    std::vector<Json::Value> caused;
    // Takes everything from before up to, but not including, the marker's answer. With 3 packages
    // sent earlier and 5 now, only index 3 is returned; with 4 now, the request caused nothing and
    // the result is empty.
    for (size_t i = before; i + 1 < sent.size(); ++i) caused.push_back(sent[i]);
    return caused;
  }

  LogCapture log_;
  std::shared_ptr<FakeChannel> channel_ = std::make_shared<FakeChannel>();
  TestProcessor processor_;
  int markers_ = 0;
};

// Has no ReqType, NeedResponse or Parameter; tests add what they need. Sent unchanged it runs no
// hook and gets no answer, so Exchange(BaseRequest()) serves as a plain barrier for work queued
// earlier.
Json::Value BaseRequest() {
  return ParseJson(R"({"SessionId":"Business_Home123456","Sequence":"SEQ123456",
                       "Sender":"Business_Home","Receiver":"Business_Platform",
                       "MsgType":"Request","Timeout":5})");
}

// ---------------------------------------------------------------------------
// Dispatch by request type.

struct DispatchCase {
  // One request and all that is expected of it. The expectations on the hook are checked only when
  // hook is not empty, those on the answer only when answered is true.
  const char* name;
  const char* fields;     // JSON object merged into the base request
  const char* hook;       // "" when no hook may run
  // Whether the hook is passed a result pointer. A Query gets one even when no answer is wanted;
  // an Event or Ability gets one only with NeedResponse true.
  bool hookHasResult;
  const char* hookParameter;  // compact JSON the hook receives ("" to skip)
  bool answered;
  const char* result;
  const char* errCode;    // "" when absent
  const char* errMsg;
  const char* parameter;  // compact JSON of the answer's Parameter ("" to skip)
};

class DispatchTest : public ProcessorTest, public ::testing::WithParamInterface<DispatchCase> {};

// Sends one request through Exchange and checks both sides of it: what the hook received, and what
// went back on the channel.
TEST_P(DispatchTest, AnswersByRequestType) {
  const DispatchCase& c = GetParam();
  processor_.SetBehaviour([](const std::string& hook, const Package&, const Parameter& p, Parameter* out) {
    // A hook that is not asked for an answer gets a null result, for instance in event_silent.
    if (!out) return;
    // The Query result is fixed, while the Ability result echoes the entry the hook received, so
    // the answer also shows which entry was picked. An Event leaves its result unset and is
    // answered with a null Parameter.
    if (hook == "Query") out->Set("Answer", "42");
    if (hook == "Ability") out->Set("Entry", p);
  });

  Json::Value request = BaseRequest();
  const Json::Value fields = ParseJson(c.fields);
  // Merges top-level members only: a Parameter in the case replaces the whole member.
  for (const auto& key : fields.getMemberNames()) request[key] = fields[key];

  const std::vector<Json::Value> sent = Exchange(request);
  const auto calls = processor_.Calls();
  // Gives 2 when a hook is expected and 1 for "", as the marker's query always reaches OnQuery. It
  // is an ASSERT because calls[0] is read below.
  ASSERT_EQ(calls.size(), 2u - (*c.hook ? 0 : 1));  // the marker's query is the last call
  if (*c.hook) {
    EXPECT_EQ(calls[0].hook, c.hook);
    EXPECT_EQ(calls[0].hasResult, c.hookHasResult);
    if (*c.hookParameter) {
      EXPECT_EQ(calls[0].parameter, c.hookParameter);
    }
  }

  // Exactly one answer or none; a second answer to the same request would fail here too.
  ASSERT_EQ(sent.size(), c.answered ? 1u : 0u);
  if (!c.answered) return;
  const Json::Value& r = sent[0];
  EXPECT_EQ(r["MsgType"].asString(), "Response");
  // The answer swaps the two addresses of the request.
  EXPECT_EQ(r["Sender"].asString(), "Business_Platform");
  EXPECT_EQ(r["Receiver"].asString(), "Business_Home");
  for (const char* kept : {"SessionId", "Sequence", "ReqType", "Timeout", "NeedResponse"}) {
    // Compared as JSON values, so the type counts as well: a Timeout of 5 must come back as the
    // number 5, not as "5".
    EXPECT_EQ(r[kept], request[kept]) << kept;
  }
  EXPECT_EQ(r["Result"].asString(), c.result);
  if (*c.errCode) {
    EXPECT_EQ(r["ErrCode"].asString(), c.errCode);
    EXPECT_EQ(r["ErrMsg"].asString(), c.errMsg);
  } else {
    // On success the member is absent, not merely empty.
    EXPECT_FALSE(r.isMember("ErrCode"));
  }
  if (*c.parameter) {
    // Reading a member missing from a const value gives null, so the expected text "null" covers
    // an answer without Parameter as well as one holding an explicit null.
    EXPECT_EQ(TavrinBoard::ToCompactJson(r["Parameter"]), c.parameter);
  }
}

// The brackets hold the processor's own name, so this text has to follow kName.
const char kNotDefined[] = "Action [Business_Platform] is not defined";
const char kTypeError[] = "Request type error.";

// The rules the cases pin down: an Ability request is served only if Actions has a non-empty entry
// under the processor's own name; ReqType is matched with regard to case; a request that cannot be
// served is answered with code 999 if it asked for an answer and met with silence if not.
const DispatchCase kDispatchCases[] = {
        DispatchCase{"query_answered", R"({"ReqType":"Query","NeedResponse":true,"Parameter":{"Key":"Language"}})",
                     "Query", true, R"({"Key":"Language"})", true, "Success", "", "", R"({"Answer":"42"})"},
        DispatchCase{"query_silent_still_gets_result", R"({"ReqType":"Query","NeedResponse":false})",
                     "Query", true, "", false, "", "", "", ""},
        DispatchCase{"event_answered_null", R"({"ReqType":"Event","NeedResponse":true,"Parameter":{"Action":"X"}})",
                     "Event", true, R"({"Action":"X"})", true, "Success", "", "", "null"},
        DispatchCase{"event_silent", R"({"ReqType":"Event","NeedResponse":false})",
                     "Event", false, "", false, "", "", "", ""},
        DispatchCase{"event_without_needresponse", R"({"ReqType":"Event"})",
                     "Event", false, "", false, "", "", "", ""},
        DispatchCase{"ability_entry", R"({"ReqType":"Ability","NeedResponse":true,"Parameter":{"Actions":{
                        "Business_Platform":{"Action":"Do","X":1},"Business_Other":{"Action":"No"}}}})",
                     "Ability", true, R"({"Action":"Do","X":1})", true, "Success", "", "",
                     R"({"Entry":{"Action":"Do","X":1}})"},
        DispatchCase{"ability_entry_silent", R"({"ReqType":"Ability","Parameter":{"Actions":{
                        "Business_Platform":{"Action":"Do"}}}})",
                     "Ability", false, R"({"Action":"Do"})", false, "", "", "", ""},
        DispatchCase{"ability_other_entry", R"({"ReqType":"Ability","NeedResponse":true,
                        "Parameter":{"Actions":{"Business_Other":{"Action":"Do"}}}})",
                     "", false, "", true, "Failure", "999", kNotDefined, ""},
        DispatchCase{"ability_empty_entry", R"({"ReqType":"Ability","NeedResponse":true,
                        "Parameter":{"Actions":{"Business_Platform":{}}}})",
                     "", false, "", true, "Failure", "999", kNotDefined, ""},
        DispatchCase{"ability_without_actions", R"({"ReqType":"Ability","NeedResponse":true})",
                     "", false, "", true, "Failure", "999", kNotDefined, ""},
        DispatchCase{"regtrace", R"({"ReqType":"RegTrace","NeedResponse":true})",
                     "", false, "", true, "Failure", "999", kTypeError, ""},
        DispatchCase{"empty_reqtype", R"({"ReqType":"","NeedResponse":true})",
                     "", false, "", true, "Failure", "999", kTypeError, ""},
        DispatchCase{"case_sensitive", R"({"ReqType":"event","NeedResponse":true})",
                     "", false, "", true, "Failure", "999", kTypeError, ""},
        DispatchCase{"regtrace_silent", R"({"ReqType":"RegTrace"})",
                     "", false, "", false, "", "", "", ""}};

// The case name becomes part of the test name, so it must be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchTest, ::testing::ValuesIn(kDispatchCases),
    [](const ::testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.name); });

// A 5 MB request: its "Request: " and "Response: " lines show the capped
// text and the whole size; the response on the wire is whole.
TEST_F(ProcessorTest, LogLinesOfAHugePackageAreCapped) {
  Json::Value request = BaseRequest();
  request["ReqType"] = "Event";
  request["NeedResponse"] = true;
  request["Parameter"]["Blob"] = std::string(5 * 1024 * 1024, 'x');
  // Size of the text as the package itself writes it, which is the number the capped log line must
  // state.
  const size_t whole = PackageOf(request).ToString().size();
  Exchange(request);
  std::vector<Json::Value> sent;
  // Reads the answer from the channel again, since the value Exchange returned is not kept.
  ASSERT_TRUE(channel_->WaitSent(1, &sent));
  EXPECT_EQ(sent.front()["Parameter"].isNull(), true);  // an Event's answer carries no Parameter
  const std::string suffix = "... (" + std::to_string(whole) + " bytes)";
  int capped = 0;
  for (const auto& line : log_.Lines()) {
    // rfind with position 0 can match only at the start of the line, so this skips lines that do
    // not begin with either prefix.
    if (line.message.rfind("Request: ", 0) != 0 && line.message.rfind("Response: ", 0) != 0) continue;
    // The 40 characters leave room for what surrounds the capped text: a prefix of at most 10 and
    // a suffix of 19, made of "... (", seven digits and " bytes)".
    EXPECT_LE(line.message.size(), TavrinBoard::kLogTextLimit + 40);
    // The size check comes first: for a line shorter than the suffix the unsigned subtraction
    // would wrap and compare would throw.
    if (line.message.size() > suffix.size() &&
        line.message.compare(line.message.size() - suffix.size(), suffix.size(), suffix) == 0) {
      ++capped;
    }
  }
  EXPECT_EQ(capped, 1);  // the request's line; the response is a few hundred bytes short of it
}

// The answer's Sender is the Receiver the request named, so a broadcast is answered from "All" and
// not from the processor's name. A request with an empty Sender has nobody to go back to, so its
// answer is addressed to "All".
TEST_F(ProcessorTest, BroadcastAndAnonymousRequestsAreAnsweredWithAll) {
  Json::Value broadcast = BaseRequest();
  broadcast["Receiver"] = "All";
  broadcast["ReqType"] = "Event";
  broadcast["NeedResponse"] = true;
  auto sent = Exchange(broadcast);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["Sender"].asString(), "All");
  EXPECT_EQ(sent[0]["Receiver"].asString(), "Business_Home");

  Json::Value anonymous = BaseRequest();
  anonymous["Sender"] = "";
  anonymous["ReqType"] = "Query";
  anonymous["NeedResponse"] = true;
  sent = Exchange(anonymous);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["Receiver"].asString(), "All");
}

TEST_F(ProcessorTest, DropsPackagesForOthersAndOfUnknownKinds) {
  // Another name, the right name in the wrong case, and only the end of it: the filter accepts
  // nothing but the whole name, matched exactly.
  const char* others[] = {"Business_Other", "business_platform", "Platform"};
  for (const char* receiver : others) {
    Json::Value request = BaseRequest();
    request["Receiver"] = receiver;
    request["ReqType"] = "Event";
    // Asks for an answer, so that a request wrongly let through would show up in what Exchange
    // returns.
    request["NeedResponse"] = true;
    EXPECT_TRUE(Exchange(request).empty()) << receiver;
  }
  // One warning for each of the three receivers. The marker queries pass the filter and add none.
  EXPECT_EQ(log_.Count("Request receiver is not equal to [Business_Platform] or [All], ignore the package",
                       kWarn),
            3);

  // Addressed correctly, so it passes the receiver filter and is dropped for its MsgType alone.
  Json::Value notify = BaseRequest();
  notify["MsgType"] = "Notify";
  EXPECT_TRUE(Exchange(notify).empty());
  EXPECT_TRUE(log_.Has("unknown package type [Notify]", kWarn));

  // Packages that are not objects do not end the transfer step.
  for (const char* text : {"[1,2]", "5", "\"text\"", "{\"Receiver\":{\"a\":1}}"}) {
    // Goes in as raw text. The Exchange after the loop would fail if one of these had ended the
    // thread.
    channel_->InjectText(text);
  }
  Json::Value event = BaseRequest();
  event["ReqType"] = "Event";
  // Empty because the event asks for no answer; that it was handled is shown by the recorded hook
  // call counted below.
  EXPECT_TRUE(Exchange(event).empty());
  int events = 0;
  // Adds 1 for an Event call and 0 for the Query calls that the markers leave behind.
  for (const auto& call : processor_.Calls()) events += call.hook == "Event";
  EXPECT_EQ(events, 1);  // only the last one was for this plugin
}

// ---------------------------------------------------------------------------
// Outstanding requests: responses by Sequence, time-outs, the bound.

// What a session's callback delivered. The callback holds the state, not the
// Answer: a test that fails and returns while its session is still
// registered must not leave the processor a callback into a dead frame.
struct AnswerState {
  // Guards all the fields below, which the callback writes on the processor's thread and the test
  // reads after waiting.
  std::mutex mutex;
  std::condition_variable cv;
  bool got = false;
  Package response;
  std::thread::id thread;
  // Tick count in milliseconds at which the callback ran, comparable with a session's StartTime.
  uint64_t at = 0;
};

struct Answer {
  // Declared first because the references below are bound to its fields while the members are
  // initialised in order.
  std::shared_ptr<AnswerState> state = std::make_shared<AnswerState>();
  // Read after Wait returned true.
  Package& response = state->response;
  std::thread::id& thread = state->thread;
  uint64_t& at = state->at;

  TavrinBoard::ResponseCallback Callback() {
    // The local copy lets the lambda capture the shared state by value; naming state directly
    // would capture this, the Answer on the test's stack.
    std::shared_ptr<AnswerState> s = state;
    return [s](const Package& response, const Parameter&) {
      std::lock_guard<std::mutex> lock(s->mutex);
      // Cloned because the test reads the response on another thread, after the callback has
      // returned.
      s->response = response.Clone();
      s->thread = std::this_thread::get_id();
      s->at = TavrinBoard::TickCount64();
      s->got = true;
      s->cv.notify_all();
    };
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(state->mutex);
    // The predicate also covers a callback that ran before Wait was called. After 20 seconds
    // without an answer this returns false, so a lost response fails the test rather than hanging
    // it.
    return state->cv.wait_for(lock, std::chrono::seconds(20), [this] { return state->got; });
  }
};

TEST_F(ProcessorTest, ResponseReachesItsSessionOnceBySequence) {
  Answer answer;
  auto session = std::make_shared<Event>(kName, Parameter(), answer.Callback());
  session->SetReceiver("Home");
  session->SetNeedResponse(true);
  session->SetTimeout(5);
  const std::string sequence = session->Sequence();
  ASSERT_TRUE(processor_.PushRequest(session));

  Json::Value response = ParseJson(R"({"MsgType":"Response","Result":"Success",
                                       "Sender":"Business_Home","Receiver":"Business_Platform",
                                       "Parameter":{"Value":7}})");
  response["Sequence"] = sequence;

  // Addressed to someone else: not delivered.
  Json::Value stray = response;
  stray["Receiver"] = "Business_Other";
  channel_->Inject(PackageOf(stray));
  Exchange(BaseRequest());
  EXPECT_EQ(processor_.OutstandingRequests(), 1u);

  std::thread::id deliverer;
  std::thread delivery([&] {
    deliverer = std::this_thread::get_id();
    channel_->Inject(PackageOf(response));
  });
  delivery.join();
  ASSERT_TRUE(answer.Wait());
  EXPECT_EQ(answer.response.Result(), "Success");
  EXPECT_EQ(answer.response.GetParameter().GetInt("Value"), 7);
  EXPECT_EQ(answer.thread, deliverer);  // in the transfer step, on the delivering thread
  EXPECT_EQ(processor_.OutstandingRequests(), 0u);

  channel_->Inject(PackageOf(response));
  EXPECT_TRUE(log_.WaitFor("The response package session was not found.", 1, kError));
}

// The router answers a registration only to refuse it, then closes; the
// channel registers again at every connection. Why is said once per reason,
// beside the line of a response without a session; an ordinary stray
// Failure is not taken for a refusal.
TEST_F(ProcessorTest, ARefusedRegistrationSaysWhyOncePerReason) {
  Json::Value refusal = ParseJson(R"({"MsgType":"Response","ReqType":"RegTrace",
      "Result":"Failure","ErrCode":"996","Sender":"Platform","Receiver":"Business_Platform",
      "ErrMsg":"[Business_Platform] is reserved; /tmp/x may not register it"})");
  const std::string said = "The router refused the registration of [Business_Platform] (ErrCode 996): ";
  for (int i = 0; i < 3; ++i) {
    refusal["Sequence"] = "SEQ" + std::to_string(i);
    channel_->Inject(PackageOf(refusal));
  }
  ASSERT_TRUE(log_.WaitFor("The response package session was not found.", 3, kError));
  EXPECT_EQ(log_.Count(said + "[Business_Platform] is reserved; /tmp/x may not register it", kError), 1);

  refusal["ErrMsg"] = "held by another\nconnection";  // outside text, escaped in the line
  channel_->Inject(PackageOf(refusal));
  ASSERT_TRUE(log_.WaitFor("The response package session was not found.", 4, kError));
  EXPECT_EQ(log_.Count(said, kError), 2);
  for (const auto& line : log_.Lines()) EXPECT_EQ(line.message.find('\n'), std::string::npos);

  Json::Value stray = refusal;
  stray["ReqType"] = "Query";
  channel_->Inject(PackageOf(stray));
  ASSERT_TRUE(log_.WaitFor("The response package session was not found.", 5, kError));
  EXPECT_EQ(log_.Count(said, kError), 2);
}

// Members of other JSON types read as text: a response whose Sequence is the
// number 123456 reaches the session waiting under "123456".
TEST_F(ProcessorTest, NumericSequenceReachesItsSession) {
  Answer answer;
  auto session = std::make_shared<Event>(kName, Parameter(), answer.Callback());
  session->SetReceiver("Home");
  session->SetNeedResponse(true);
  session->SetTimeout(5);
  // Replaces the generated Sequence by a known text through the Package base. This is done before
  // the session is registered, as responses are matched by it.
  static_cast<Package&>(*session).Set("Sequence", std::string("123456"));
  ASSERT_TRUE(processor_.PushRequest(session));
  channel_->Inject(PackageOf(ParseJson(R"({"MsgType":"Response","Result":"Success",
                                           "Sequence":123456,"Sender":"Business_Home",
                                           "Receiver":"Business_Platform"})")));
  ASSERT_TRUE(answer.Wait());
  EXPECT_EQ(answer.response.Result(), "Success");
  EXPECT_EQ(processor_.OutstandingRequests(), 0u);
}

// A request that is never answered, and the Receiver expected in the failure the processor makes
// up for it.
struct TimeoutCase {
  const char* name;
  const char* sender;
  const char* expectedReceiver;
};

class TimeoutTest : public ProcessorTest, public ::testing::WithParamInterface<TimeoutCase> {};

// The processor answers in place of the silent receiver: the failure looks like a response from
// the request's Receiver to its Sender, with "All" standing in for an empty Sender, and keeps the
// request's other members.
TEST_P(TimeoutTest, UnansweredRequestGetsTheSyntheticFailure) {
  const TimeoutCase& c = GetParam();
  Answer answer;
  auto session = std::make_shared<Session>(c.sender, Parameter(), answer.Callback());
  session->SetReceiver("Business_Home");
  session->SetReqType("Event");
  session->SetNeedResponse(true);
  session->SetTimeout(1);
  // A separate copy from before the registration, so the comparison below does not depend on what
  // the processor does with the session.
  const Json::Value request = session->Request().Clone().Root();
  ASSERT_TRUE(processor_.PushRequest(session));

  ASSERT_TRUE(answer.Wait());
  // The time-out is set in seconds and the ticks are milliseconds. The comparison is strict: at
  // exactly 1000 ms the session is not yet due.
  EXPECT_GT(answer.at - session->StartTime(), 1000u);  // only once the time-out has passed
  const Json::Value r = answer.response.Root();
  EXPECT_EQ(r["Receiver"].asString(), c.expectedReceiver);
  EXPECT_EQ(r["Sender"].asString(), "Business_Home");
  EXPECT_EQ(r["MsgType"].asString(), "Response");
  EXPECT_EQ(r["Result"].asString(), "Failure");
  EXPECT_EQ(r["ErrCode"].asString(), "998");
  EXPECT_EQ(r["ErrMsg"].asString(), "Response timeout.");
  for (const char* kept : {"Sequence", "SessionId", "ReqType", "Timeout", "NeedResponse", "Parameter"}) {
    EXPECT_EQ(r[kept], request[kept]) << kept;
  }
  EXPECT_EQ(processor_.OutstandingRequests(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeoutTest,
                         ::testing::Values(TimeoutCase{"named_sender", "Business_Platform", "Business_Platform"},
                                           TimeoutCase{"empty_sender", "", "All"}),
                         [](const ::testing::TestParamInfo<TimeoutCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ProcessorTest, WaiterIsWokenByTheTimeoutSweep) {
  // There is no callback here; the thread blocked in Wait is the one to be told.
  auto session = std::make_shared<Event>(kName, Parameter(), nullptr);
  session->SetReceiver("Home");
  session->SetNeedResponse(true);
  session->SetTimeout(2);  // Wait allows 2500 ms; the sweep answers soon after 2000 ms
  // Armed before it is registered, because from then on the transfer thread may complete the
  // session at any moment.
  session->Arm();
  ASSERT_TRUE(processor_.PushRequest(session));
  ASSERT_TRUE(session->Wait());
  // Code 998 shows that Wait ended with the sweep's failure and not by reaching its own limit.
  EXPECT_EQ(session->GetResponse().ErrCode(), "998");
}

// A time-out failure's callback runs with no processor lock held: it may
// register the next session (a retry), which is then timed out in turn.
TEST_F(ProcessorTest, ATimedOutSessionsCallbackMayRegisterTheNext) {
  Answer second;
  auto retry = std::make_shared<Event>(kName, Parameter(), second.Callback());
  retry->SetReceiver("Home");
  retry->SetTimeout(0);
  auto pushed = std::make_shared<std::atomic<bool>>(false);
  // The processor holds only one session at a time, so registering the retry succeeds only if the
  // first session was already taken off the list when its callback runs. The flag and the retry
  // are shared pointers captured by value and so live as long as the callback.
  auto first = std::make_shared<Event>(kName, Parameter(), [this, pushed, retry](const Package&,
                                                                               const Parameter&) {
    *pushed = processor_.PushRequest(retry);
  });
  first->SetReceiver("Home");
  first->SetTimeout(0);
  ASSERT_TRUE(processor_.PushRequest(first));
  ASSERT_TRUE(second.Wait());
  // The flag is set before second can be answered, as the sweep that times out the retry runs on
  // the same thread as the first callback.
  EXPECT_TRUE(pushed->load());
  EXPECT_EQ(second.response.ErrCode(), "998");
  EXPECT_EQ(processor_.OutstandingRequests(), 0u);
}

TEST_F(ProcessorTest, RequestVectorHoldsOneSession) {
  auto first = std::make_shared<Session>(kName, Parameter(), nullptr);
  auto second = std::make_shared<Session>(kName, Parameter(), nullptr);
  // Sixty seconds keeps the sweep from removing either session while the test looks at the list.
  first->SetTimeout(60);
  second->SetTimeout(60);
  ASSERT_TRUE(processor_.PushRequest(first));
  EXPECT_FALSE(processor_.PushRequest(second));
  EXPECT_TRUE(log_.Has("Request vector is full [1].", kInfo));
  // An unknown Sequence gives null and leaves the registered session in place, as the next count
  // shows.
  EXPECT_EQ(processor_.TakeRequest("SEQ000000"), nullptr);

  processor_.PopupLastRequest();
  EXPECT_EQ(processor_.OutstandingRequests(), 0u);
  processor_.PopupLastRequest();  // nothing left: no effect
  ASSERT_TRUE(processor_.PushRequest(second));
  // Returns the very session that was registered and removes it, so nothing is left for the sweep.
  EXPECT_EQ(processor_.TakeRequest(second->Sequence()), second);
  EXPECT_EQ(processor_.OutstandingRequests(), 0u);
}

// ---------------------------------------------------------------------------
// The registration text.

TEST(ProcessorRegistration, TextOfTheRegistrationRequest) {
  // Neither started nor given a channel: building the text needs only the name.
  TavrinBoard::Processor processor;
  processor.SetName("Business_Platform");
  // A null name makes the processor use its own as Sender; otherwise the given one is used. The
  // cast gives both list elements the same type.
  for (const char* name : {static_cast<const char*>(nullptr), "Business_Other"}) {
    const std::string expectedSender = name ? name : "Business_Platform";
    const std::string frame = processor.CreateRegisterPkg(name);
    // A frame is a line feed, the length of the text in decimal, a second line feed and the text.
    // In a frame holding the text hello, the digit 5 is at index 1, the second line feed at 2, and
    // the text starts at 3.
    ASSERT_GE(frame.size(), 3u);
    ASSERT_EQ(frame[0], '\n');
    // The search starts at 1 to skip the leading line feed.
    const size_t lf = frame.find('\n', 1);
    ASSERT_NE(lf, std::string::npos);
    const std::string text = frame.substr(lf + 1);
    EXPECT_EQ(frame.substr(1, lf - 1), std::to_string(text.size()));

    const Json::Value v = ParseJson(text);
    // The seven are Sender, Receiver, MsgType, ReqType, Timeout, Sequence and SessionId.
    EXPECT_EQ(v.size(), 7u) << text;  // no NeedResponse, no Parameter
    EXPECT_EQ(v["Sender"].asString(), expectedSender);
    EXPECT_EQ(v["Receiver"].asString(), "Platform");
    EXPECT_EQ(v["MsgType"].asString(), "Request");
    EXPECT_EQ(v["ReqType"].asString(), "RegTrace");
    EXPECT_TRUE(v["Timeout"].isIntegral());
    EXPECT_NE(text.find("\"Timeout\":5}"), std::string::npos) << text;  // 5, not 5.0 or "5"
    const std::string seq = v["Sequence"].asString();
    const std::string sid = v["SessionId"].asString();
    ASSERT_EQ(seq.size(), 9u);
    EXPECT_EQ(seq.substr(0, 3), "SEQ");
    // The session id is the sender followed by six digits, so "Business_Platform" with its 17
    // characters gives 23.
    ASSERT_EQ(sid.size(), expectedSender.size() + 6);
    EXPECT_EQ(sid.substr(0, expectedSender.size()), expectedSender);
    // Checks both tails at once, six digits from the Sequence and six from the SessionId.
    for (char ch : seq.substr(3) + sid.substr(expectedSender.size())) EXPECT_TRUE(ch >= '0' && ch <= '9');
  }
}

// ---------------------------------------------------------------------------
// Requests that cannot be handled, and stopping.

struct BadCase {
  // A request whose handling throws: in the first two cases the hook throws, in the other two the
  // processor fails on the shape of Parameter or Actions and the behaviour stays empty.
  const char* name;
  const char* fields;
  const char* behaviour;  // "throw_std", "throw_int" or ""
};

class BadRequestTest : public ProcessorTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadRequestTest, EndsAsCaughtExceptionAndTheThreadGoesOn) {
  const BadCase& c = GetParam();
  const std::string behaviour = c.behaviour;
  processor_.SetBehaviour([behaviour](const std::string& hook, const Package&, const Parameter&, Parameter*) {
    // Only Event hooks throw, so the marker query, which runs OnQuery, can still be answered.
    if (hook != "Event") return;
    if (behaviour == "throw_std") throw std::runtime_error("hook failed");
    // An int is not derived from std::exception, so only a catch-all handler stops it.
    if (behaviour == "throw_int") throw 42;
  });
  Json::Value request = BaseRequest();
  const Json::Value fields = ParseJson(c.fields);
  for (const auto& key : fields.getMemberNames()) request[key] = fields[key];

  EXPECT_TRUE(Exchange(request).empty());  // abandoned without a response
  // Exactly one: the failed request logs it, the marker query does not.
  EXPECT_EQ(log_.Count("Catch unknown exception.", kError), 1);
  // ... and the next request is served as usual.
  request["ReqType"] = "Query";
  // The request keeps its Parameter from the case, even the text or the array inside Actions; as a
  // Query it is answered all the same.
  EXPECT_EQ(Exchange(request).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadRequestTest,
    ::testing::Values(
        BadCase{"hook_throws_std", R"({"ReqType":"Event","NeedResponse":true})", "throw_std"},
        BadCase{"hook_throws_other", R"({"ReqType":"Event","NeedResponse":true})", "throw_int"},
        BadCase{"parameter_not_object", R"({"ReqType":"Ability","NeedResponse":true,"Parameter":"text"})", ""},
        BadCase{"actions_not_object", R"({"ReqType":"Ability","NeedResponse":true,"Parameter":{"Actions":[1]}})", ""}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST_F(ProcessorTest, FailingCallbackDoesNotEndTheTransferThread) {
  auto session = std::make_shared<Event>(kName, Parameter(), [](const Package&, const Parameter&) {
    throw std::runtime_error("callback failed");
  });
  session->SetReceiver("Home");
  session->SetTimeout(5);
  ASSERT_TRUE(processor_.PushRequest(session));
  // Carries neither Sender nor Result; the Receiver and the Sequence are enough to reach the
  // session.
  Json::Value response = ParseJson(R"({"MsgType":"Response","Receiver":"Business_Platform"})");
  response["Sequence"] = session->Sequence();
  channel_->Inject(PackageOf(response));
  EXPECT_TRUE(log_.WaitFor("Catch unknown exception.", 1, kError));

  // A later response is still matched.
  Answer answer;
  auto next = std::make_shared<Event>(kName, Parameter(), answer.Callback());
  next->SetTimeout(5);
  // Succeeds only if the session with the failing callback has left the list, which holds no more
  // than one.
  ASSERT_TRUE(processor_.PushRequest(next));
  response["Sequence"] = next->Sequence();
  channel_->Inject(PackageOf(response));
  EXPECT_TRUE(answer.Wait());
}

TEST_F(ProcessorTest, RequestsQueuedWhileBusyAreTakenInOrderWithoutSpuriousWakeups) {
  // entered tells the test that the hook is running, release lets the hook go on. Between the two
  // the processor is held inside the first request.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  processor_.SetBehaviour([&](const std::string& hook, const Package&, const Parameter&, Parameter*) {
    // exchange lets only the first Event block. A second set_value on the same promise would
    // throw.
    if (hook == "Event" && first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
  });
  for (int i = 1; i <= 4; ++i) {
    Json::Value request = BaseRequest();
    request["ReqType"] = "Event";
    request["Sequence"] = "SEQ00000" + std::to_string(i);
    if (i == 1) {
      channel_->Inject(PackageOf(request));
      // Waits until the first request is inside its hook, so that the other three are certain to
      // find the processor busy.
      entered.get_future().wait();
    } else {
      // Queued (as the transfer step does) while the hook still runs.
      processor_.EnqueueRequest(PackageOf(request));
    }
  }
  release.set_value();
  // Waits until all four events are done. The base request itself runs no hook, so the five calls
  // below are the events and the marker's query.
  Exchange(BaseRequest());

  const auto calls = processor_.Calls();
  ASSERT_EQ(calls.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(calls[i].sequence, "SEQ00000" + std::to_string(i + 1));
  // No wake-up may find the queue empty, although three requests were queued while nobody was
  // waiting for them.
  EXPECT_EQ(log_.Count("No request information in the request queue"), 0);
}

// Answers to queries queued one behind another may go out together, but
// in order, none lost, and all of them before a request that may wait runs.
TEST_F(ProcessorTest, AnswersHeldBehindQueriesGoOutBeforeARequestThatMayWait) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> answersSeenByEvent{false};
  processor_.SetBehaviour([&](const std::string& hook, const Package& request, const Parameter&,
                              Parameter*) {
    // Holds the processor in Q1 until Q2, Q3 and E1 are queued behind it, which is when answers
    // can be held back.
    if (hook == "Query" && request.Sequence() == "Q1") {
      entered.set_value();
      released.wait();
    }
    // The Event hook itself waits for Q3's answer on the channel. If the answers were held until
    // after the event, this wait would fail and store false.
    if (hook == "Event") answersSeenByEvent = channel_->WaitSentText("\"Sequence\":\"Q3\"");
  });
  auto request = [](const char* reqType, const char* sequence) {
    Json::Value r = BaseRequest();
    r["ReqType"] = reqType;
    r["NeedResponse"] = true;
    r["Sequence"] = sequence;
    return PackageOf(r);
  };
  channel_->Inject(request("Query", "Q1"));
  entered.get_future().wait();
  processor_.EnqueueRequest(request("Query", "Q2"));
  processor_.EnqueueRequest(request("Query", "Q3"));
  processor_.EnqueueRequest(request("Event", "E1"));
  release.set_value();
  Exchange(BaseRequest());

  EXPECT_TRUE(answersSeenByEvent.load());
  std::vector<Json::Value> sent;
  channel_->WaitSent(0, &sent);
  std::vector<std::string> sequences;
  for (const auto& p : sent) sequences.push_back(p["Sequence"].asString());
  // The marker's answer follows these four; the base request adds none, as it does not ask for
  // one.
  ASSERT_GE(sequences.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(sequences.begin(), sequences.begin() + 4),
            (std::vector<std::string>{"Q1", "Q2", "Q3", "E1"}));
}

// A burst of queued queries is answered in writes of at most 32 answers,
// every answer once and in order.
TEST_F(ProcessorTest, AnswersGoOutAtMost32ToAWrite) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  processor_.SetBehaviour([&](const std::string& hook, const Package& request, const Parameter&,
                              Parameter*) {
    // Blocking in Q0 lets the other 99 queries pile up, so there is something to send together.
    if (hook == "Query" && request.Sequence() == "Q0") {
      entered.set_value();
      released.wait();
    }
  });
  auto query = [](int n) {
    Json::Value r = BaseRequest();
    r["ReqType"] = "Query";
    r["NeedResponse"] = true;
    r["Sequence"] = "Q" + std::to_string(n);
    return PackageOf(r);
  };
  constexpr int kQueries = 100;
  channel_->Inject(query(0));
  entered.get_future().wait();
  // Queued directly from the test thread, in ascending order, which is the order expected of the
  // answers.
  for (int i = 1; i < kQueries; ++i) processor_.EnqueueRequest(query(i));
  release.set_value();
  // Waits for Q99, the last answer. No marker is used here, so that the channel carries these 100
  // answers and nothing else.
  ASSERT_TRUE(channel_->WaitSentText("\"Sequence\":\"Q" + std::to_string(kQueries - 1) + "\""));

  // One entry for each write, giving the number of packages in it.
  const std::vector<size_t> writes = channel_->Writes();
  size_t answers = 0;
  for (size_t n : writes) {
    EXPECT_LE(n, 32u);
    answers += n;
  }
  // The sum shows that no answer is missing or doubled; the loop at the end checks their order.
  EXPECT_EQ(answers, static_cast<size_t>(kQueries));
  // Three full writes carry 96 answers, so 100 need at least a fourth.
  EXPECT_GE(writes.size(), 4u);  // 100 answers cannot go in fewer
  EXPECT_LT(writes.size(), static_cast<size_t>(kQueries));  // but they do go together
  std::vector<Json::Value> sent;
  channel_->WaitSent(0, &sent);
  ASSERT_EQ(sent.size(), static_cast<size_t>(kQueries));
  for (int i = 0; i < kQueries; ++i) EXPECT_EQ(sent[i]["Sequence"].asString(), "Q" + std::to_string(i));
}

TEST_F(ProcessorTest, StopDuringAHookSendsNoResponse) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  processor_.SetBehaviour([&](const std::string& hook, const Package&, const Parameter&, Parameter*) {
    if (hook == "Event") {
      entered.set_value();
      released.wait();
    }
  });
  Json::Value request = BaseRequest();
  request["ReqType"] = "Event";
  request["NeedResponse"] = true;
  channel_->Inject(PackageOf(request));
  entered.get_future().wait();

  // Runs on a thread of its own because StopProcessor does not return while the hook is held, and
  // this thread has to release it.
  auto stopped = std::async(std::launch::async, [&] { processor_.StopProcessor(); });
  // The hook is released only once the stop is under way; released earlier, it could finish and
  // have its answer sent before the stop was seen.
  const bool stopping = WaitUntil([&] { return processor_.Stopping(); });
  release.set_value();  // also when that failed: the stop waits for the hook
  ASSERT_TRUE(stopping);
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The request had asked for an answer and its hook ran to the end, but the stop came first.
  EXPECT_TRUE(channel_->Sent().empty());
}

TEST(ProcessorStop, StopsPromptlyOnceAndForGood) {
  auto channel = std::make_shared<FakeChannel>();  // the real channel's 500 ms wait
  TavrinBoard::Processor processor;
  processor.SetName("Business_Platform");
  processor.StopProcessor();  // never started: nothing to do
  processor.StartProcessor(channel);
  // Run aside so that the test can put a limit on how long the stop may take.
  auto stop = std::async(std::launch::async, [&] { processor.StopProcessor(); });
  ASSERT_EQ(stop.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  processor.StopProcessor();  // again: no effect

  // Threads started after the stop end at once.
  processor.StartProcessor(channel);
  auto again = std::async(std::launch::async, [&] { processor.StopProcessor(); });
  ASSERT_EQ(again.wait_for(std::chrono::seconds(20)), std::future_status::ready);

  // A request that arrives now is never processed.
  EXPECT_TRUE(channel->Sent().empty());
}

// The stop ends the wait of a hook's awaited call at once, not at its
// time-out (an hour here); a session registered once stopping is cancelled
// as it is registered.
TEST(ProcessorStop, TheStopEndsAnAwaitedCallsWait) {
  LogCapture log;
  auto channel = std::make_shared<FakeChannel>();
  TestProcessor processor;
  processor.SetName("Business_Platform");
  std::promise<void> waiting;
  std::atomic<int> waited{-1};
  processor.SetBehaviour([&](const std::string&, const Package&, const Parameter&, Parameter*) {
    auto session = std::make_shared<Session>("Business_Platform", Parameter(), nullptr);
    session->SetReceiver("Business_Home");
    session->SetTimeout(3600);
    session->Arm();
    if (!processor.PushRequest(session)) return;
    waiting.set_value();
    waited = session->Wait() ? 1 : 0;
  });
  processor.StartProcessor(channel);
  Json::Value request = BaseRequest();
  request["ReqType"] = "Event";
  channel->Inject(PackageOf(request));
  ASSERT_EQ(waiting.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_TRUE(log.WaitFor("Start wait response"));
  auto stop = std::async(std::launch::async, [&] { processor.StopProcessor(); });
  ASSERT_EQ(stop.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(waited.load(), 0);
  EXPECT_TRUE(log.Has("Waiting for response ended by the stop.", kInfo));

  processor.PopupLastRequest();
  auto late = std::make_shared<Session>("Business_Platform", Parameter(), nullptr);
  late->SetTimeout(3600);
  ASSERT_TRUE(processor.PushRequest(late));
  auto wait = std::async(std::launch::async, [&] { return late->Wait(); });
  ASSERT_EQ(wait.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(wait.get());
}

// An answer to the processor's own awaited request is read while the
// request queue is full: with a session registered the channel's gate lets
// the receive go on past the queue's high-water mark (the fake asks the gate
// after every delivery as the real channel does), and the answer reaches
// the hook that waits for it.
TEST(ProcessorFlow, AnAwaitedAnswerIsReadWhileTheRequestQueueIsFull) {
  auto channel = std::make_shared<FakeChannel>();
  TestProcessor processor;
  processor.SetName("Business_Platform");
  std::promise<std::string> sequence;
  std::atomic<int> answered{-1};
  std::atomic<bool> first{true};
  processor.SetBehaviour([&](const std::string&, const Package&, const Parameter&, Parameter*) {
    if (!first.exchange(false)) return;
    auto session = std::make_shared<Session>("Business_Platform", Parameter(), nullptr);
    session->SetReceiver("Business_Home");
    session->SetTimeout(60);
    session->Arm();
    if (!processor.PushRequest(session)) return;
    sequence.set_value(session->Sequence());
    answered = session->Wait() ? 1 : 0;
  });
  processor.StartProcessor(channel);
  Json::Value request = BaseRequest();
  request["ReqType"] = "Event";
  channel->Inject(PackageOf(request));
  std::future<std::string> awaited = sequence.get_future();
  ASSERT_EQ(awaited.wait_for(std::chrono::seconds(20)), std::future_status::ready);

  // A flood of requests behind which the answer comes: more than the
  // queue's high-water mark, while the hook waits and takes none.
  const size_t flood = TavrinBoard::ChannelBounds::kQueueHighItems + 200;
  bool parked = false;
  for (size_t i = 0; i < flood && !parked; ++i) {
    channel->Inject(PackageOf(request));
    parked = channel->Flow().Parked();
  }
  EXPECT_FALSE(parked) << "the receive parked with an answer awaited";
  EXPECT_GE(channel->Flow().QueuedItems(), TavrinBoard::ChannelBounds::kQueueHighItems);
  Json::Value response = ParseJson(R"({"MsgType":"Response","Sender":"Business_Home",
                                       "Receiver":"Business_Platform","Result":"Success"})");
  response["Sequence"] = awaited.get();
  channel->Inject(PackageOf(response));
  EXPECT_TRUE(WaitUntil([&] { return answered.load() >= 0; }));
  EXPECT_EQ(answered.load(), 1);
  // Answered: the pause holds again until the queue is drained.
  EXPECT_TRUE(WaitUntil([&] { return !channel->Flow().Paused(); }));
  processor.StopProcessor();
}

// A transport context whose channel, named as the platform's, connects to a
// listener that plays the router (its registration frame is the platform's).
struct SocketRig {
  SocketRig() {
    context->Initialize("Business_Platform", [](const char*) {
      return transport_test::Frame(
          R"({"MsgType":"Request","ReqType":"RegTrace","Sender":"Business_Platform"})");
    });
    if (listener.Listen()) {
      channel = context->ConnectChannel(listener.Address(), "Business_Platform_Router");
    }
  }
  std::atomic<bool> stop{false};
  std::unique_ptr<TavrinBoard::TransContext> context =
      std::make_unique<TavrinBoard::TransContext>(&stop);
  transport_test::PeerListener listener;
  TavrinBoard::TransChannelPtr channel;
};

// The same over a real channel: a peer that plays the router sends, behind
// the answer the platform awaits, more requests than the request queue
// holds. The answer is read (the receive goes on past the marks while it is
// awaited) and reaches the waiting hook long before its time-out; the
// requests in front of it are all handled afterwards.
TEST(ProcessorFlow, AnAwaitedAnswerBehindAFloodOfRequestsArrivesOverTheSocket) {
  using transport_test::Frame;
  SocketRig rig;
  ASSERT_TRUE(rig.channel);
  TavrinBoard::TransChannelPtr& channel = rig.channel;
  transport_test::PeerListener& listener = rig.listener;

  TestProcessor processor;
  processor.SetName("Business_Platform");
  std::atomic<bool> first{true};
  std::atomic<int> answered{-1};
  std::atomic<int> handled{0};
  processor.SetBehaviour([&](const std::string&, const Package&, const Parameter&, Parameter*) {
    ++handled;
    if (!first.exchange(false)) return;
    auto session = std::make_shared<Session>("Business_Platform", Parameter(), nullptr);
    session->SetReceiver("Business_Home");
    session->SetReqType("Event");
    session->SetNeedResponse(true);
    session->SetTimeout(15);
    session->Arm();
    if (!processor.PushRequest(session)) return;
    channel->Send(*session);
    answered = session->Wait() && session->GetResponse().Result() == "Success" ? 1 : 0;
  });
  processor.StartProcessor(channel);

  auto peer = listener.Accept(20000);
  ASSERT_TRUE(peer);
  std::string text;
  ASSERT_TRUE(peer->ReadFrame(&text));  // the registration
  Json::Value request = BaseRequest();
  request["ReqType"] = "Event";
  ASSERT_TRUE(peer->Send(Frame(TavrinBoard::wire::CompactJson(request))));
  ASSERT_TRUE(peer->ReadFrame(&text));  // the platform's own request
  Json::Value asked = ParseJson(text);
  ASSERT_EQ(asked["ReqType"].asString(), "Event") << text;

  constexpr int kFlood = 3000;
  std::string flood;
  for (int i = 0; i < kFlood; ++i) flood += Frame(TavrinBoard::wire::CompactJson(request));
  Json::Value response = ParseJson(R"({"MsgType":"Response","Sender":"Business_Home",
                                       "Receiver":"Business_Platform","Result":"Success"})");
  response["Sequence"] = asked["Sequence"];
  flood += Frame(TavrinBoard::wire::CompactJson(response));
  // On a thread of its own: without room the platform reads nothing more,
  // and the write would block until the peer is closed.
  std::thread writer([&] { peer->Send(flood); });
  EXPECT_TRUE(WaitUntil([&] { return answered.load() >= 0; }, std::chrono::seconds(30)));
  EXPECT_EQ(answered.load(), 1) << "the awaited answer did not come through";
  EXPECT_TRUE(WaitUntil([&] { return handled.load() == kFlood + 1; }, std::chrono::seconds(60)))
      << handled.load();
  processor.StopProcessor();
  peer->Close();
  writer.join();
  rig.context.reset();
}

// Over a real socket, a query that comes alone while the processing thread
// waits is answered on the worker that received it; one that comes while a
// hook runs waits its turn. Either way no two hooks overlap, hooks run in
// arrival order and the answers go out in that order.
TEST(ProcessorInPlace, LoneQueriesKeepTheOrderOfHooksAndAnswers) {
  using transport_test::Frame;
  SocketRig rig;
  ASSERT_TRUE(rig.channel);
  TavrinBoard::TransChannelPtr& channel = rig.channel;
  transport_test::PeerListener& listener = rig.listener;

  TestProcessor processor;
  processor.SetName("Business_Platform");
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> eventStarted{false};
  std::mutex threadsLock;
  std::thread::id eventThread;
  std::vector<std::thread::id> queryThreads;
  processor.SetBehaviour([&](const std::string& hook, const Package&, const Parameter&,
                             Parameter*) {
    if (running.fetch_add(1) != 0) overlapped = true;
    {
      std::lock_guard<std::mutex> lock(threadsLock);
      if (hook == "Event") {
        eventThread = std::this_thread::get_id();
      } else {
        queryThreads.push_back(std::this_thread::get_id());
      }
    }
    if (hook == "Event") {
      eventStarted = true;
      released.wait();
    }
    running.fetch_sub(1);
  });
  processor.StartProcessor(channel);

  auto peer = listener.Accept(20000);
  ASSERT_TRUE(peer);
  std::string text;
  ASSERT_TRUE(peer->ReadFrame(&text));  // the registration
  auto request = [](const char* type, const std::string& sequence) {
    Json::Value r = BaseRequest();
    r["ReqType"] = type;
    r["NeedResponse"] = true;
    r["Sequence"] = sequence;
    return Frame(TavrinBoard::wire::CompactJson(r));
  };
  auto answerOf = [&](std::string* sequence) {
    std::string frame;
    if (!peer->ReadFrame(&frame)) return false;
    *sequence = ParseJson(frame)["Sequence"].asString();
    return true;
  };
  std::string sequence;
  // One at a time, each alone on the wire.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(peer->Send(request("Query", "Q" + std::to_string(i))));
    ASSERT_TRUE(answerOf(&sequence));
    EXPECT_EQ(sequence, "Q" + std::to_string(i));
  }
  // An event whose hook holds the processing thread, then queries alone on
  // the wire while it runs: they wait for it, and their answers follow its.
  ASSERT_TRUE(peer->Send(request("Event", "E")));
  ASSERT_TRUE(WaitUntil([&] { return eventStarted.load(); }));
  // Each alone in a receive: the next is sent once the last was queued.
  ASSERT_TRUE(peer->Send(request("Query", "A")));
  EXPECT_TRUE(WaitUntil([&] { return channel->Flow().QueuedItems() == 1 || overlapped.load(); }));
  ASSERT_TRUE(peer->Send(request("Query", "B")));
  EXPECT_TRUE(WaitUntil([&] { return channel->Flow().QueuedItems() == 2 || overlapped.load(); }));
  release.set_value();
  for (const char* expected : {"E", "A", "B"}) {
    ASSERT_TRUE(answerOf(&sequence));
    EXPECT_EQ(sequence, expected);
  }
  ASSERT_TRUE(peer->Send(request("Query", "C")));
  ASSERT_TRUE(answerOf(&sequence));
  EXPECT_EQ(sequence, "C");
  EXPECT_FALSE(overlapped.load()) << "two hooks ran at once";

  std::vector<TestProcessor::Call> calls = processor.Calls();
  std::vector<std::string> order;
  for (const auto& call : calls) order.push_back(call.sequence);
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) expected.push_back("Q" + std::to_string(i));
  for (const char* s : {"E", "A", "B", "C"}) expected.push_back(s);
  EXPECT_EQ(order, expected);
  {
    // A lone query is answered where it was received, not by the thread of
    // the event's hook.
    std::lock_guard<std::mutex> lock(threadsLock);
    size_t elsewhere = 0;
    for (const auto& id : queryThreads) elsewhere += id != eventThread ? 1 : 0;
    EXPECT_GT(elsewhere, 0u);
  }
  processor.StopProcessor();
  peer->Close();
  rig.context.reset();
}

// Idle, the time-out thread's wait has no limit; registering a session
// wakes it, so the sweep still completes an unanswered request. On a real
// channel without a socket, its packages pushed as a receive hands them on.
TEST(ProcessorStop, ANewSessionWakesTheIdleTimeoutWait) {
  std::atomic<bool> stop{false};
  auto channel = std::make_shared<TavrinBoard::TransChannel>(nullptr, &stop);
  TavrinBoard::Processor processor;
  processor.SetName("Business_Platform");
  processor.StartProcessor(channel);
  // A package for somebody else, dropped with a warning by the transfer step.
  LogCapture log;
  const std::string other = R"({"Receiver":"Business_Other","MsgType":"Request"})";
  channel->Private()->PushPacket(other.data(), other.size());
  ASSERT_TRUE(WaitUntil([&] { return log.Has("Request receiver is not equal", kWarn); }));
  Answer answer;
  auto session = std::make_shared<Session>("Business_Platform", Parameter(), answer.Callback());
  session->SetReceiver("Business_Home");
  session->SetTimeout(0);  // due at the first sweep after this millisecond
  ASSERT_TRUE(processor.PushRequest(session));
  ASSERT_TRUE(answer.Wait());
  EXPECT_EQ(answer.response.ErrCode(), "998");
  processor.StopProcessor();
}

}  // namespace
}  // namespace dorrit_test
