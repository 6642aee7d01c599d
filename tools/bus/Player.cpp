/*
 * Plays a scenario against the router and the platform, step by step, and reports whether the
 * answers and reactions were the expected ones. Run connects through Setup, hands each step to its
 * handler and stops at the first that does not succeed, putting changed files back. One connection
 * watches the traffic. Pump moves what it received into seen_, where the expectations look for
 * their packages. A sending step empties seen_, then waits until the platform has settled, so the
 * expectations after it judge what came since that send. The waits go through Pump, which also
 * answers requests sent to the applications played here.
 */
#include "Player.h"

#include "os/ConsoleClose.h"
#include "os/Environment.h"
#include "os/File.h"
#include "os/FileMove.h"
#include "os/Path.h"
#include "tools/buscore/BusCommands.h"
#include "tools/buscore/NameNotice.h"
#include "tools/common/OutputFile.h"

#include <asio.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>

namespace dorrit_bus {

Player::Player(BusClient& client, const Scenario& scenario, std::ostream& out,
               PlayOptions options)
    : client_(client), scenario_(scenario), out_(out), options_(std::move(options)) {
  if (options_.name.empty()) options_.name = "dorrit-play-" + GenSequence();
}

// A negative `within` means the step gave none. An absent step then waits 0 s and looks just at
// what is already in seen_, which is enough because the send before it waited for the platform to
// settle. With a scenario timeout of 5, an expected event gets 5 s and an absent one 0.
double Player::Within(const Step& step) const {
  if (step.within >= 0) return step.within;
  return step.absent ? 0 : scenario_.timeout;
}

std::string Player::Name(const std::string& busName) const {
  if (busName == scenario_.platform) return "platform";
  return AppName(busName);
}

// One line for people per package. An answer is told from a request first, by MsgType. An event
// shows its action and inner parameter, a capability call its summary and entries, and other
// requests their ReqType with the whole parameter.
std::string Player::Line(const Json::Value& p) const {
  const std::string from = Name(Text(p, "Sender")), to = Name(Text(p, "Receiver"));
  const Json::Value& param = Member(p, "Parameter");
  std::string line;
  if (Text(p, "MsgType") == "Response") {
    line = from + " answers " + to + ": " + Text(p, "Result");
    if (Text(p, "Result") != "Success") line += " " + Text(p, "ErrCode") + " " + Text(p, "ErrMsg");
    if (!param.isNull()) line += " " + CompactJson(param);
    return line;
  }
  const std::string reqType = Text(p, "ReqType");
  if (reqType == "Event") {
    line = from + " -> " + to + ": " + Text(param, "Action");
    const Json::Value& inner = Member(param, "Parameter");
    if (!inner.isNull()) line += " " + CompactJson(inner);
  } else if (reqType == "Ability") {
    line = from + " -> " + to + ": capability call " + AbilitySummary(param) + " " +
           CompactJson(Member(param, "Actions"));
  } else {
    line = from + " -> " + to + ": " + reqType + " " + CompactJson(param);
  }
  return line;
}

// Needs monitor_, so it may be called only once Setup has connected it. The loss of another link
// does not count here; Await checks the link it waits on.
bool Player::Stopping() const { return interrupted_ || !monitor_->IsOpen(); }

// Takes in all that has arrived, without waiting; false tells the caller to end its wait.
// Registrations and name notices are left out of seen_, so no expectation can match them.
bool Player::Pump() {
  client_.Poll();
  auto& inbox = monitor_->Inbox();
  while (!inbox.empty()) {
    Json::Value p = std::move(inbox.front());
    inbox.pop_front();
    if (Text(p, "ReqType") == "RegTrace") continue;
    NameNotice notice;
    if (ReadNameNotice(p, &notice)) {
      // Names coming and going are not the platform's doing.
      if (options_.verbose) out_ << "    [monitor] " << NameNoticeLine(notice) << "\n";
      continue;
    }
    if (options_.verbose) out_ << "    [monitor] " << DescribePackage(p) << "\n";
    seen_.push_back(Seen{std::move(p), false});
  }
  for (auto& n : monitor_->Notes()) out_ << "    [monitor] " << n << "\n";
  monitor_->Notes().clear();
  // The links' own inboxes are emptied here too, or requests would pile up in them and an
  // application played here would never answer.
  std::vector<Link*> links{self_};
  for (auto& entry : apps_) links.push_back(entry.second);
  for (Link* link : links) {
    auto& box = link->Inbox();
    // Requests are answered (when they want it) and dropped; answers stay
    // for Await.
    for (auto it = box.begin(); it != box.end();) {
      if (Text(*it, "MsgType") == "Response") {
        ++it;
        continue;
      }
      // self_ plays no application, so a request to it is dropped without an answer.
      if (link != self_ && Text(*it, "MsgType") == "Request" && Flag(*it, "NeedResponse")) {
        // Answered under the link's own name, also for a request to "All".
        Json::Value answer = MakeSuccessResponse(*it);
        answer["Sender"] = link->Name();
        std::string ignored;
        client_.Send(link, answer, &ignored);
      }
      it = box.erase(it);
    }
  }
  return !Stopping();
}

// Waits on the link's own inbox for the answer with this Sequence and takes it out. The wait also
// ends when the link closes or the play stops, so `found`, not the result of RunUntil, says
// whether the answer came. On false, `reason` holds the cause, an interrupt going before a lost
// connection and that before the time-out.
bool Player::Await(Link* link, const std::string& sequence, Clock::time_point deadline,
                   Json::Value* answer, std::string* reason) {
  bool found = false;
  client_.RunUntil(
      [&] {
        Pump();
        auto& box = link->Inbox();
        for (auto it = box.begin(); it != box.end(); ++it) {
          if (Text(*it, "MsgType") == "Response" && Text(*it, "Sequence") == sequence) {
            *answer = std::move(*it);
            box.erase(it);
            found = true;
            return true;
          }
        }
        return !link->IsOpen() || Stopping();
      },
      deadline);
  if (found) return true;
  if (interrupted_)
    *reason = "interrupted";
  else if (!link->IsOpen() || !monitor_->IsOpen())
    *reason = "connection to the router lost: " +
              (link->IsOpen() ? monitor_->Error() : link->Error());
  else
    *reason = "no answer within the time-out";
  return false;
}

// The entry for a package the player caused, or null. The Sequence alone is not enough: a request
// must come from the link that sent it and an answer must go back to that link, so another
// connection's package with the same Sequence still counts as traffic to be judged.
const Player::Own* Player::OwnPackage(const Json::Value& p) const {
  auto it = own_.find(Text(p, "Sequence"));
  if (it == own_.end()) return nullptr;
  const std::string type = Text(p, "MsgType");
  if (type == "Request" && Text(p, "Sender") == it->second.link) return &it->second;
  if (type == "Response" && Text(p, "Receiver") == it->second.link) return &it->second;
  return nullptr;
}

// Waits until the monitor's copy of the answer is in seen_; what the router passed on before it is
// then there too. All of seen_ is searched, as the copy may have come during Await, so seen_ must
// not be cleared between the send and this call. The wait ends on a stop as well, hence the second
// look at Stopping.
bool Player::AwaitCopy(const std::string& sequence, const std::string& link,
                       Clock::time_point deadline) {
  return client_.RunUntil(
             [&] {
               Pump();
               for (const auto& s : seen_)
                 if (Text(s.package, "Sequence") == sequence &&
                     Text(s.package, "MsgType") == "Response" &&
                     Text(s.package, "Receiver") == link)
                   return true;
               return Stopping();
             },
             deadline) &&
         !Stopping();
}

// An application without a link of its own falls back to self_. That includes the platform's name,
// which Setup takes out of the names it connects.
Link* Player::LinkFor(const std::string& app) {
  if (app.empty()) return self_;
  auto it = apps_.find(BusinessName(app));
  return it == apps_.end() ? self_ : it->second;
}

// One deadline covers all the connections and the check after them, so Setup as a whole is held to
// the scenario's timeout. The monitor comes first, to be there before the other links register.
bool Player::Setup(std::string* reason) {
  const Clock::time_point deadline = After(scenario_.timeout);
  monitor_ = client_.Connect("Monitor-" + GenSequence(), deadline, reason);
  if (!monitor_) return false;
  self_ = client_.Connect(options_.name, deadline, reason);
  if (!self_) return false;
  std::set<std::string> names;
  for (const Step& s : scenario_.steps) {
    if (s.kind == Step::Kind::State) names.insert(BusinessName(s.app));
    if ((s.kind == Step::Kind::Event || s.kind == Step::Kind::Query) && !s.app.empty())
      names.insert(BusinessName(s.app));
  }
  // The platform is the one being tested; the player must not register under its name.
  names.erase(scenario_.platform);
  for (const auto& n : names) {
    Link* link = client_.Connect(n, deadline, reason);
    if (!link) return false;
    apps_[n] = link;
  }
  // The router handles each connection's frames in order: once the monitor
  // has received a package from every link, every registration is done.
  std::set<std::string> waiting;
  std::vector<Link*> all{self_};
  for (auto& e : apps_) all.push_back(e.second);
  for (Link* link : all) {
    Json::Value ping = MakeRequest(link->Name(), monitor_->Name(), "Event",
                                   EventParameter("PlayerSync", Json::Value()), false, 0);
    const std::string seq = Text(ping, "Sequence");
    own_[seq] = Own{link->Name(), true};
    waiting.insert(seq);
    if (!client_.Send(link, ping, reason)) return false;
  }
  const bool synced = client_.RunUntil(
      [&] {
        // Read straight from the inbox and not through Pump, so what comes in during the set-up
        // never reaches seen_ and cannot meet an expectation.
        auto& inbox = monitor_->Inbox();
        for (const auto& p : inbox)
          if (OwnPackage(p)) waiting.erase(Text(p, "Sequence"));
        inbox.clear();
        return waiting.empty() || Stopping();
      },
      deadline);
  if (!synced || !monitor_->IsOpen()) {
    *reason = monitor_->IsOpen() ? "the router did not route to the monitor within " +
                                       std::to_string(static_cast<int>(scenario_.timeout)) + " s"
                                 : "connection to the router lost: " + monitor_->Error();
    return false;
  }
  return true;
}

// Sends an empty query and waits for its answer and then for the monitor's copy of it. The
// platform gets the query after the step's own package, so once the copy is in, the reactions sent
// before that answer are in seen_. Both waits share one deadline.
bool Player::Settle(Link* link, std::string* reason) {
  Json::Value q = MakeRequest(link->Name(), scenario_.platform, "Query",
                              Json::Value(Json::objectValue), true,
                              static_cast<unsigned>(scenario_.timeout + 0.5));
  const std::string seq = Text(q, "Sequence");
  own_[seq] = Own{link->Name(), true};
  if (!client_.Send(link, q, reason)) return false;
  const Clock::time_point deadline = After(scenario_.timeout);
  Json::Value answer;
  if (!Await(link, seq, deadline, &answer, reason)) {
    *reason = "no answer from " + scenario_.platform + ": " + *reason;
    return false;
  }
  if (!AwaitCopy(seq, link->Name(), deadline)) {
    *reason = monitor_->IsOpen() ? "the router sent no copy of the answer to the monitor"
                                 : "connection to the router lost: " + monitor_->Error();
    return false;
  }
  return true;
}

// Absent steps that were met are held back and said together: one by its description, three as
// "none of the 3 events and calls expected absent came". Call it before printing anything else, or
// the lines come out of order.
void Player::PrintAbsentMet() {
  if (absentMet_.empty()) return;
  out_ << "    " << options_.palette.Ok("ok") << "   ";
  if (absentMet_.size() == 1)
    out_ << absentMet_.front() << "\n";
  else
    out_ << "none of the " << absentMet_.size()
         << " events and calls expected absent came (--verbose names each)\n";
  absentMet_.clear();
}

// printed_ is how far into seen_ the printing has come, so each package is printed once however
// often this is called. It must go back to 0 whenever seen_ is cleared.
void Player::PrintSeen() {
  for (; printed_ < seen_.size(); ++printed_) {
    const Json::Value& p = seen_[printed_].package;
    if (const Own* own = OwnPackage(p)) {
      // Own requests were printed as the step; their answers are shown
      // unless they belong to the player's bookkeeping.
      if (own->bookkeeping || Text(p, "MsgType") == "Request") continue;
    }
    PrintAbsentMet();
    out_ << "    " << Line(p) << "\n";
  }
}

// Sends one state, event or query and waits for its effects. Returns 0 when it went well, 1 when
// an answer came but was not the wanted one, and 2 when the step could not be carried out, with
// the cause in `reason`.
int Player::SendStep(const Step& step, std::string* reason) {
  // Late packages of the step before are taken in first, so that clearing seen_ drops them and
  // they cannot meet this step's expectations.
  Pump();
  seen_.clear();
  printed_ = 0;
  Link* link = LinkFor(step.app);
  const std::string receiver = step.to.empty() ? scenario_.platform : BusinessName(step.to);
  // Adding 0.5 before the cut rounds to the nearest whole second: 4.6 becomes 5, and 4.4 becomes
  // 4.
  const unsigned timeout = static_cast<unsigned>(scenario_.timeout + 0.5);
  Json::Value request;
  bool awaits = false;
  switch (step.kind) {
    case Step::Kind::State: {
      Json::Value inner;
      if (!StateParameter(step.text, step.count, step.parameter, &inner, reason)) {
        *reason = "step " + std::to_string(step.index) + ": " + *reason;
        return 2;
      }
      request = StateRequest(step.app, receiver, inner);
      break;
    }
    case Step::Kind::Event:
      request = MakeRequest(link->Name(), receiver, "Event",
                            EventParameter(step.action, step.parameter), step.wait, timeout);
      awaits = step.wait;
      break;
    // Only queries get here, since Run passes no kinds but State, Event and Query.
    default:
      request = MakeRequest(link->Name(), receiver, "Query", QueryParameter(step.keys), true,
                            timeout);
      awaits = true;
      break;
  }
  const std::string seq = Text(request, "Sequence");
  // Read back from the request because a state is built from step.app, not from the link's name.
  // OwnPackage compares this name with the copies the monitor sees.
  const std::string sender = Text(request, "Sender");
  own_[seq] = Own{sender, false};
  // Flushed before the send, so the step is on the screen while its answer is awaited.
  out_ << "  > " << DescribeStep(step) << std::endl;
  if (!client_.Send(link, request, reason)) return 2;

  int status = 0;
  if (awaits) {
    Json::Value answer;
    // A query's own `within` limits the wait for its answer; an event that waits goes by the
    // scenario's timeout.
    const double wait = step.kind == Step::Kind::Query && step.within >= 0 ? step.within
                                                                           : scenario_.timeout;
    if (!Await(link, seq, After(wait), &answer, reason)) {
      *reason = "step " + std::to_string(step.index) + ": no answer from " + receiver + ": " +
                *reason;
      return 2;
    }
    if (Text(answer, "Result") != "Success") {
      out_ << "    " << options_.palette.Fail("FAIL") << " answer " << Text(answer, "Result") << " " << Text(answer, "ErrCode") << " "
           << Text(answer, "ErrMsg") << "\n";
      *reason = "step " + std::to_string(step.index) + ": the answer is " +
                (Text(answer, "Result").empty() ? "not Success" : Text(answer, "Result")) +
                (Text(answer, "ErrMsg").empty() ? "" : " (" + Text(answer, "ErrMsg") + ")");
      status = 1;
    } else if (step.kind == Step::Kind::Event) {
      out_ << "    answer: Success" << (Member(answer, "Parameter").isNull() ? "" : " " + CompactJson(Member(answer, "Parameter"))) << "\n";
    } else if (step.kind == Step::Kind::Query) {
      const Json::Value& got = Member(answer, "Parameter");
      out_ << "    answer: " << CompactJson(got) << "\n";
      if (!step.expect.isNull() && !SubsetMatch(step.expect, got)) {
        out_ << "    " << options_.palette.Fail("FAIL") << " expected the answer to contain " << CompactJson(step.expect) << "\n";
        *reason = "step " + std::to_string(step.index) + ": the answer lacks " +
                  CompactJson(step.expect);
        status = 1;
      } else if (!step.expect.isNull()) {
        out_ << "    " << options_.palette.Ok("ok") << "   answer contains " << CompactJson(step.expect) << "\n";
      }
    }
    own_[seq].bookkeeping = true;  // the answer is printed above, not again from the monitor
  }
  // An answered request is already a settle point (the platform answers after
  // its handler ran); otherwise ask for one.
  if (status == 0 && (!awaits || receiver != scenario_.platform)) {
    if (!Settle(link, reason)) {
      *reason = "step " + std::to_string(step.index) + ": " + *reason;
      return 2;
    }
  } else if (status == 0 && !AwaitCopy(seq, sender, After(scenario_.timeout))) {
    // The reactions before the answer are in once the router's copy of it is.
    *reason = "step " + std::to_string(step.index) + ": " +
              (monitor_->IsOpen() ? "the router sent no copy of the answer to the monitor"
                                  : "connection to the router lost: " + monitor_->Error());
    return 2;
  }
  PrintSeen();
  return status;
}

// Looks for the first package in seen_ that matches, waiting for one up to Within. For an absent
// step such a package is the failure, and it ends the wait at once. Returns 0 when met, 1 when
// not, 2 when the monitor's connection is lost and 130 when interrupted.
int Player::ExpectStep(const Step& step, std::string* reason) {
  auto find = [&]() -> Seen* {
    for (auto& s : seen_) {
      if (s.consumed || OwnPackage(s.package)) continue;
      if (MatchesExpectation(step, s.package)) return &s;
    }
    return nullptr;
  };
  const double within = Within(step);
  // Points into seen_, so nothing may be added to or removed from seen_ until its last use below.
  Seen* hit = nullptr;
  client_.RunUntil(
      [&] {
        if (!Pump()) return true;
        hit = find();
        return hit != nullptr;
      },
      After(within));
  // A stop ends the wait before the packages of that last Pump were searched, so look once more.
  if (!hit) hit = find();
  PrintSeen();
  if (interrupted_) {
    *reason = "interrupted";
    return 130;
  }
  if (!monitor_->IsOpen()) {
    *reason = "connection to the router lost: " + monitor_->Error();
    return 2;
  }
  const bool met = step.absent ? hit == nullptr : hit != nullptr;
  if (met && step.absent && !options_.verbose) {
    absentMet_.push_back(DescribeStep(step));  // said with the others of its run
    return 0;
  }
  PrintAbsentMet();
  if (met) {
    // A package meets one expectation only: the same event expected twice must come twice.
    if (hit) hit->consumed = true;
    out_ << "    " << options_.palette.Ok("ok") << "   " << DescribeStep(step) << "\n";
    return 0;
  }
  out_ << "    " << options_.palette.Fail("FAIL") << " expected " << DescribeStep(step);
  if (!step.absent) out_ << " within " << within << " s";
  out_ << "\n";
  // Only an absent step can fail with a hit; this shows the package that broke it.
  if (hit) out_ << "         but saw: " << Line(hit->package) << "\n";
  *reason = "step " + std::to_string(step.index) + ": expected " + DescribeStep(step);
  return 1;
}

int Player::WriteStep(const Step& step, std::string* reason) {
  std::string unset;
  const std::string path = ExpandVariables(step.text, [&](const std::string& name) {
    const std::string v = TavrinBoard::os::EnvironmentValue(name.c_str());
    // A variable that is set but empty counts as unset too.
    if (v.empty()) unset = name;
    return v;
  });
  if (!unset.empty()) {
    // Never write to a path that lost its folder.
    *reason = "step " + std::to_string(step.index) + ": ${" + unset + "} is not set";
    return 2;
  }
  // What the file was before the play's first change, to put it back.
  const bool known = std::any_of(changed_.begin(), changed_.end(),
                                 [&](const Changed& c) { return c.path == path; });
  // Only the first change of a path is noted. After a write and then an append to the same file,
  // the content kept is the one before the write. Paths are compared as text.
  if (!known) {
    Changed before;
    before.path = path;
    int error = 0;
    switch (TavrinBoard::os::ReadRegularFile(path, size_t{64} << 20, &before.content, &error)) {
      case TavrinBoard::os::FileRead::kOk:
        before.existed = true;
        break;
      case TavrinBoard::os::FileRead::kMissing:
        if (TavrinBoard::os::PathExists(path)) {
          *reason = "step " + std::to_string(step.index) + ": cannot write " + path +
                    ": not a regular file";
          return 2;
        }
        break;
      // What cannot be read cannot be put back, so the file is left untouched and the step ends in
      // error.
      default:
        *reason = "step " + std::to_string(step.index) + ": cannot read " + path +
                  " before changing it";
        return 2;
    }
    // Noted before the file is opened for writing, so a write that fails halfway is undone as
    // well.
    changed_.push_back(std::move(before));
  }
  out_ << "  > " << (step.append ? "append to " : "write ") << path << "\n";
  // In place, not by a rename: a watcher of the folder sees writes only.
  errno = 0;
  std::ofstream file(TavrinBoard::os::FileSystemPath(path),
                     std::ios::binary | (step.append ? std::ios::app : std::ios::trunc));
  // Kept at once, as the write and the close may change errno.
  const int opened = errno;
  if (file) file << step.content;
  // Closing writes out what is still buffered, so the check has to come after it to see a full
  // disk.
  file.close();
  if (!file) {
    *reason = "step " + std::to_string(step.index) + ": cannot write " + path + ": " +
              dorrit_tools::FileProblem(opened);
    return 2;
  }
  return 0;
}

// Undoes the changes of WriteStep: a file that existed gets its old bytes again, a new one is
// removed. A failure does not stop the rest. Returns the paths left changed, separated by commas,
// or an empty string when all went back.
std::string Player::RestoreFiles() {
  std::string left;
  // Last changed first, as an undo goes.
  for (auto it = changed_.rbegin(); it != changed_.rend(); ++it) {
    std::string why;
    bool ok = true;
    if (it->existed) {
      std::ofstream file(TavrinBoard::os::FileSystemPath(it->path), std::ios::binary | std::ios::trunc);
      if (file) file << it->content;
      file.close();
      ok = static_cast<bool>(file);
    } else {
      ok = TavrinBoard::os::RemoveFile(it->path, &why);
    }
    if (ok) {
      out_ << "  > " << (it->existed ? "put back " : "removed ") << it->path << "\n";
    } else {
      out_ << "  > " << options_.palette.Fail("left changed") << " " << it->path << "\n";
      left += (left.empty() ? "" : ", ") + it->path;
    }
  }
  changed_.clear();
  return left;
}

// Returns 0 when every step passed, 1 when one failed, 2 on an error and 130 when interrupted.
// `reason` is set for all but 0.
int Player::Run(std::string* reason) {
  results_.clear();
  changed_.clear();
  interrupted_ = false;
  // Ctrl+C and SIGTERM end the play at the next wait, with the files put
  // back; so do a closed terminal (SIGHUP) and Ctrl+Break on a Windows
  // console (SIGBREAK).
  asio::signal_set signals(client_.Io(), SIGINT, SIGTERM);
  asio::error_code ignored;
#if defined(SIGHUP)
  signals.add(SIGHUP, ignored);
#endif
#if defined(SIGBREAK)
  signals.add(SIGBREAK, ignored);
#endif
  signals.async_wait([this](const asio::error_code& ec, int) {
    // The wait also completes with an error when the signal set goes away at the end of Run; that
    // is no interrupt.
    if (!ec) interrupted_ = true;
  });
  // A closed console window (Windows) ends the program once its handler
  // returns, which waits for the files to be put back (at most 4 s, within
  // the system's 5).
  struct ConsoleWatch {
    explicit ConsoleWatch(asio::io_context& io, bool* interrupted) {
      TavrinBoard::os::WatchConsoleClose(
          [&io, interrupted] { asio::post(io, [interrupted] { *interrupted = true; }); },
          std::chrono::seconds(4));
    }
    // Runs on every way out of Run, after RestoreFiles, and so releases the waiting close handler
    // only when the files are back.
    ~ConsoleWatch() {
      TavrinBoard::os::ConsoleCloseHandled();
      TavrinBoard::os::StopWatchingConsoleClose();
    }
  } consoleWatch(client_.Io(), &interrupted_);
  std::string heading;
  if (!Setup(reason)) {
    // The reports get one entry for the failed connection; the scenario's steps are not listed.
    StepResult setup;
    setup.description = "connect to the router";
    setup.outcome = StepResult::Outcome::Error;
    setup.message = *reason;
    results_.push_back(setup);
    return 2;
  }
  int stopped = 0;
  for (const Step& step : scenario_.steps) {
    // Followed even after the play has stopped, so skipped steps are reported under their own
    // heading.
    if (step.kind == Step::Kind::Say) heading = step.text;
    if (stopped != 0) {
      if (step.kind != Step::Kind::Say)
        results_.push_back(StepResult{step.index, heading, DescribeStep(step),
                                      StepResult::Outcome::Skipped, "", 0});
      continue;
    }
    const bool absentStep =
        (step.kind == Step::Kind::ExpectEvent || step.kind == Step::Kind::ExpectAbility) &&
        step.absent;
    // An absent step leaves the held lines alone, so a run of them grows into one line; any other
    // step ends the run.
    if (!absentStep) PrintAbsentMet();
    const Clock::time_point began = Clock::now();
    int status = 0;
    switch (step.kind) {
      case Step::Kind::Say:
        out_ << "\n== " << step.text << "\n";
        break;
      case Step::Kind::State:
      case Step::Kind::Event:
      case Step::Kind::Query:
        status = SendStep(step, reason);
        break;
      case Step::Kind::ExpectEvent:
      case Step::Kind::ExpectAbility:
        status = ExpectStep(step, reason);
        break;
      case Step::Kind::Pause:
        out_ << "  > " << DescribeStep(step) << std::endl;
        // Pump keeps running during a pause: requests are answered and packages gathered for later
        // expectations. A stop cuts the pause short.
        client_.RunUntil([&] { return !Pump(); }, After(step.within));
        break;
      case Step::Kind::Write:
        status = WriteStep(step, reason);
        break;
    }
    // Headings and writes do not wait on the client, so this gives a pending signal its chance to
    // set interrupted_.
    client_.Poll();
    // A failure already found stays a failure; an interrupt replaces only a pass or an error.
    if (interrupted_ && status != 1) {
      status = 130;
      *reason = "interrupted at step " + std::to_string(step.index);
    }
    out_.flush();
    if (step.kind != Step::Kind::Say) {
      StepResult r{step.index, heading, DescribeStep(step), StepResult::Outcome::Passed, "",
                   std::chrono::duration<double>(Clock::now() - began).count()};
      if (status != 0) {
        // Only 1 is a failed check; 2 and 130 are reported as errors.
        r.outcome = status == 1 ? StepResult::Outcome::Failed : StepResult::Outcome::Error;
        r.message = *reason;
      }
      results_.push_back(std::move(r));
    }
    stopped = status;
  }
  PrintAbsentMet();
  // Only a play cut short undoes its writes. When all steps pass, the files stay as the scenario
  // left them.
  if (stopped != 0) {
    // Stopped short: the files go back to what they were before the play.
    if (!changed_.empty()) {
      const std::string left = RestoreFiles();
      if (!left.empty()) *reason += "; left changed: " + left;
    }
    out_.flush();
    return stopped;
  }
  out_ << "\n" << options_.palette.Ok("all steps passed") << "\n";
  return 0;
}

}  // namespace dorrit_bus
