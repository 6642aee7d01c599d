// Plays a scenario against a running router and platform.
//
// The player opens one monitor link (the router copies every package it
// routes or drops to it), one link of its own, and one link per application
// that the scenario sends as, registered under that application's bus name,
// so that answers and events addressed to it reach it; requests that want
// an answer are answered with Success on its behalf. It therefore acts as
// those applications: on a device where they run, their connections would
// be taken over. Expectations are matched against the monitor's copies, so
// the applications that only receive need no connection.
//
// The player knows its own packages by Sequence and by the link they left
// from or went to: a Sequence is six random digits, so a package of the
// platform may carry one the player used before, and is still matched.
//
// After every sending step the player waits until the platform has handled
// it: it asks the platform a query with no members from the same link and
// waits for the router's copy of the answer. The platform handles requests
// one at a time in arrival order, so everything it raised in reaction to the
// step has been routed by then; expectations are matched against the
// packages seen since the step, and an "absent" expectation can be decided
// at once. The absent expectations met in a row are printed as one line
// (each on its own with `verbose`); one that fails is printed on its own.
#pragma once

#include "BusClient.h"
#include "Colour.h"
#include "Scenario.h"

#include <map>
#include <ostream>
#include <string>

namespace dorrit_bus {

struct PlayOptions {
  std::string name;      // the player's own link
  bool verbose = false;  // print every package the monitor sees, and every absent
                         // expectation met on a line of its own
  Palette palette;       // ok and FAIL in colour when on
};

// What became of one step (a "say" is none: it heads the steps after it).
struct StepResult {
  enum class Outcome { Passed, Failed, Error, Skipped };
  size_t index = 0;         // 1-based position in the file; 0: before the steps
  std::string heading;      // the latest "say" before it
  std::string description;  // DescribeStep
  Outcome outcome = Outcome::Passed;
  std::string message;      // why it failed or erred
  double seconds = 0;
};

class Player {
 public:
  Player(BusClient& client, const Scenario& scenario, std::ostream& out, PlayOptions options);
  // Exit status: 0 every expectation met, 1 a failure answer or an unmet
  // expectation, 2 no router, lost connection, no answer in time, or a file
  // that cannot be written, 130 Ctrl+C, SIGTERM, SIGHUP (Windows: also
  // Ctrl+Break, a closed console window). *reason: one line for
  // standard error. A play that stops before its last step puts back every
  // file its steps changed (in place, so a watcher of the file sees it) and
  // prints each; a file it could not put back is named in *reason.
  int Run(std::string* reason);
  // The steps of the last Run, in file order; the steps after the one that
  // stopped it are Skipped.
  const std::vector<StepResult>& Results() const { return results_; }

 private:
  struct Seen {
    Json::Value package;
    bool consumed = false;
  };
  // One request of the player's: the link it was sent from, and whether it
  // and its answer are bookkeeping (never printed).
  struct Own {
    std::string link;
    bool bookkeeping = false;
  };

  // A file a step changed, as it was before the first change.
  struct Changed {
    std::string path;
    bool existed = false;
    std::string content;
  };

  bool Setup(std::string* reason);
  // True once Ctrl+C or SIGTERM came, or the monitor is lost: every wait ends.
  bool Stopping() const;
  // Puts back the files in changed_; the paths it could not, joined.
  std::string RestoreFiles();
  Link* LinkFor(const std::string& app);
  int SendStep(const Step& step, std::string* reason);
  int ExpectStep(const Step& step, std::string* reason);
  int WriteStep(const Step& step, std::string* reason);
  // Runs ready I/O: moves monitor copies into seen_, answers requests to the
  // application links, prints dropped bytes. False when the monitor is lost.
  bool Pump();
  bool Settle(Link* link, std::string* reason);
  // The answer with this Sequence on the link, pumping meanwhile.
  bool Await(Link* link, const std::string& sequence, Clock::time_point deadline,
             Json::Value* answer, std::string* reason);
  // Until the monitor has seen the answer with this Sequence to this link;
  // false on the deadline or when the monitor is lost.
  bool AwaitCopy(const std::string& sequence, const std::string& link,
                 Clock::time_point deadline);
  // The player's request when the package is it or its answer, else null.
  const Own* OwnPackage(const Json::Value& package) const;
  void PrintSeen();
  // The absent expectations met since the last line printed, in one line.
  void PrintAbsentMet();
  std::string Name(const std::string& busName) const;
  std::string Line(const Json::Value& package) const;
  double Within(const Step& step) const;

  BusClient& client_;
  const Scenario& scenario_;
  std::ostream& out_;
  PlayOptions options_;
  Link* monitor_ = nullptr;
  Link* self_ = nullptr;
  std::map<std::string, Link*> apps_;  // bus name -> link
  std::vector<Seen> seen_;             // monitor copies since the last sending step
  size_t printed_ = 0;                 // seen_ entries already printed
  std::map<std::string, Own> own_;     // the player's requests by Sequence
  std::vector<StepResult> results_;
  std::vector<Changed> changed_;  // in the order of their first change
  bool interrupted_ = false;
  // Absent expectations met and not yet printed (a recording's scenario
  // has one for every other decision of the platform after each step).
  std::vector<std::string> absentMet_;
};

}  // namespace dorrit_bus
