// The platform's state journal: what the platform knows (the statuses, the
// business stack, the screens as last announced, the version table) kept in
// a small file beside its logs, so that a run that ends without StopPlugin
// (a crash, kill -9) starts again where it was.
//
// The file is replaced whole at every change (os/FileReplace.h: written
// beside, flushed, renamed over), by a writer thread of its own, so the
// processing thread never waits for the disk: Note() only hands the latest
// state over. Changes that come while a write runs are coalesced into the
// next one; writes are at least kMinInterval apart, and a change is on disk
// within kMinInterval plus two writes (well within a second). A write that
// fails (Windows refuses to replace a file held open elsewhere) is tried
// again, kMinInterval later and then less often (at most 2 s apart), until it
// lands or a newer state takes its place.
//
// At start, a journal that is there means the previous run did not stop
// cleanly (a clean stop removes it). Its content is outside input: read
// within a size bound, every member's type and count checked; a journal that
// fails any check, or is of another version, is set aside (renamed with the
// suffix ".damaged") and the start is clean.
//
// One platform at a time uses a journal: Open takes a lock on a file beside
// it ("<journal>.lock", os/FileLock.h) and holds it until Remove or the
// process's end, a crash included. A second platform started on the same
// tree finds the lock held, says so, and runs without a journal: it neither
// reads, sets aside, writes nor removes the first one's.
#pragma once

#include "os/FileLock.h"
#include "os/Sync.h"
#include "platform/ScreenRect.h"

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

// The state the journal holds.
struct PlatformState {
  std::map<std::string, std::string> statuses;  // the status registry
  std::vector<std::string> stack;               // the business stack, top first
  ScreenMap screens;                            // the screen map
  std::map<std::string, std::string> versions;  // the version table

  bool operator==(const PlatformState& other) const;
  bool operator!=(const PlatformState& other) const { return !(*this == other); }
};

// The journal's text (compact JSON) of a state, and back. ParseJournal
// returns false with the reason in *why for anything but a journal of this
// version with members of the right types and counts; *state is then left
// as it was.
std::string JournalText(const PlatformState& state);
bool ParseJournal(const std::string& text, PlatformState* state, std::string* why);

class StateJournal {
 public:
  // Largest journal read back (and written).
  static constexpr size_t kMaxBytes = size_t{4} << 20;
  // Writes come at least this far apart.
  static constexpr std::chrono::milliseconds kMinInterval{100};

  // Where the journal of a plugin lives: beside the logs (DORRIT_LOG_DIR, or
  // logs/ beside the folder of the host executable), named after the plugin
  // ("<name>.journal", characters other than letters, digits, '_' and '-'
  // made '_'). Empty when there is no executable path.
  static std::string PathFor(const std::string& pluginName);

  enum class Start {
    kClean,     // no journal: the previous run stopped cleanly (or never ran)
    kTakenBack, // *previous holds the state of a run that did not stop cleanly
    kSetAside,  // a journal was there but damaged or of another version
    kHeldElsewhere,  // another platform holds the journal: none this run
    kNotLocked,      // the lock cannot be taken (a folder not writable): none this run
  };

  StateJournal() = default;
  // Stops the writer (what was noted and not yet written is lost, the file
  // stays as it is).
  ~StateJournal();
  StateJournal(const StateJournal&) = delete;
  StateJournal& operator=(const StateJournal&) = delete;

  // Takes the journal's lock, reads the journal at path, logs what it
  // found, and starts the writer. Without the lock (kHeldElsewhere,
  // kNotLocked) it logs one warning and touches nothing: Note and Remove
  // do nothing then. Host thread, once, before any Note.
  Start Open(const std::string& path, PlatformState* previous);
  // Hands a state to the writer when it differs from the last one noted.
  // Never blocks on the disk. Any one thread (the processing thread); does
  // nothing before Open.
  void Note(const PlatformState& state);
  // A clean stop: ends the writer, removes the journal and releases its
  // lock. Host thread.
  void Remove();

  // The journal's path; empty when this run has none.
  const std::string& Path() const { return path_; }
  // The lock's file beside the journal at path.
  static std::string LockPathFor(const std::string& path) { return path + ".lock"; }
  // Number of journals written so far (tests).
  int Writes() const;

 private:
  void WriterLoop();
  void StopWriter();

  std::string path_;
  TavrinBoard::os::FileLock held_;  // the journal's lock, for the whole run
  std::thread writer_;
  PlatformState lastNoted_;  // the noting thread's own

  mutable TavrinBoard::os::Mutex lock_;
  TavrinBoard::os::CondVar wake_;
  PlatformState pending_;  // guarded by lock_
  bool dirty_ = false;     // guarded by lock_
  bool stop_ = false;      // guarded by lock_
  int writes_ = 0;         // guarded by lock_
};
