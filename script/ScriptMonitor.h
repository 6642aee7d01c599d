// Change marks of the loaded script files, one monitor thread per directory.
//
// A monitor thread only sets marks; the engine's calling thread collects them
// at the start of its next call and runs the marked files again.
#pragma once

#include "os/DirWatch.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace TavrinBoard {

// One loaded script of a directory.
struct FileMark {
  bool changed = false;  // written since the last reload
  std::string path;      // full path as it was loaded; reloads use it
};

// One watched directory. Created by LoadScript, never removed before the
// engine is destroyed.
//
// Stopping works in every state of the monitor: StopMonitor sets stopRequested
// and calls stopHook under hookLock; the monitor installs its hook under the
// same lock only if no stop was requested yet, and removes it under that lock
// before its watch goes away. A stop before installation is therefore seen by
// the monitor, a stop after it reaches the running watch, and the watch's stop
// is sticky, so a monitor that has not begun to wait does not block.
struct StatusInfo {
  std::function<void()> stopHook;       // guarded by hookLock; empty when none
  std::thread thread;                   // the directory's monitor thread
  std::map<std::string, FileMark> files;  // key: MarkKey(file name); guarded by lock
  std::mutex lock;                      // guards files only

  std::mutex hookLock;                  // guards stopHook and stopRequested
  bool stopRequested = false;
};

// The key of a file or directory name: lower-cased byte by byte (ASCII
// letters only) where the file system folds case (Windows), unchanged where
// it does not (POSIX, where two names that differ in case are two files).
std::string MarkKey(const std::string& name);

// Starts the monitor thread of info, watching directory (its own copy), and
// stores it in info.thread. A thread that cannot be created is logged and the
// directory stays unwatched.
void CreateMonitorThread(StatusInfo& info, const std::string& directory);

// The monitor loop, on the monitor thread, with an opened watch. True when it
// ended because the directory cannot be watched, false on a stop request.
bool DoMonitorWork(StatusInfo& info, os::DirWatch& watch, const std::string& directory);

// Asks the monitor to end (at once if it is running, before it starts to
// wait if it has not) and joins its thread. Any thread but the monitor's.
void StopMonitor(StatusInfo& info);

}  // namespace TavrinBoard
