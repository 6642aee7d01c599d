/*
 * Watches a script directory on a thread of its own and flags the loaded files whose names turn up
 * in the change records. The thread opens the watch itself, then alternates between requesting a
 * change and waiting for it, and sets marks in the shared StatusInfo without running a script. A
 * second lock covers stopping: the loop publishes a hook that refers to objects on its own stack,
 * and StopMonitor calls it and then joins. StatusInfo must outlive the thread, which holds a bare
 * pointer to it.
 */
#include "script/ScriptMonitor.h"

#include "logging/Log.h"
#include "os/Path.h"

#include <atomic>
#include <exception>

namespace TavrinBoard {

namespace {

void MonitorThread(StatusInfo* info, std::string directory) {
  os::DirWatch watch;
  int error = 0;
  if (!watch.Open(directory, &error)) {
    LOG_ERROR("Open directory error: %d", error);
    return;
  }
  DoMonitorWork(*info, watch, directory);
  // The watch closes the directory when it goes out of scope.
}

// A name without an entry in files, such as a text file saved beside the scripts, changes nothing,
// and several writes before a reload leave one mark. The log line is written after the lock is
// released.
void MarkChanged(StatusInfo& info, const std::string& name) {
  std::string key = MarkKey(name);
  bool marked = false;
  {
    std::lock_guard<std::mutex> guard(info.lock);
    auto it = info.files.find(key);
    if (it != info.files.end()) {
      it->second.changed = true;
      marked = true;
    }
  }
  if (marked) LOG_DEBUG("Marked [%s] for reload.", name.c_str());
}

}  // namespace

std::string MarkKey(const std::string& name) {
  if (!os::NamesFoldCase()) return name;
  std::string key = name;
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

void CreateMonitorThread(StatusInfo& info, const std::string& directory) {
  LOG_TRACE_SCOPE();
  try {
    info.thread = std::thread(MonitorThread, &info, directory);
  } catch (const std::exception& e) {
    LOG_ERROR("Create monitor thread failed: %s", e.what());
  }
}

bool DoMonitorWork(StatusInfo& info, os::DirWatch& watch, const std::string& directory) {
  LOG_TRACE_SCOPE();
  std::atomic<bool> stop{false};
  {
    std::lock_guard<std::mutex> guard(info.hookLock);
    if (info.stopRequested) return TRACE_BOOL(false);
    info.stopHook = [&stop, &watch] {
      LOG_INFO("Notify monitor thread exit.");
      stop.store(true);
      watch.Stop();
    };
  }
  // On every ending the hook goes before the watch and the flag it refers to.
  struct HookRemover {
    StatusInfo& info;
    ~HookRemover() {
      std::lock_guard<std::mutex> guard(info.hookLock);
      info.stopHook = nullptr;
    }
  } remover{info};

  bool announced = false;
  for (;;) {
    os::DirWatch::Change request = watch.Request();
    if (request.kind == os::DirWatch::kUnsupported) {
      LOG_ERROR("The target file system does not support this operation: ReadDirectoryChangesW().");
      return TRACE_BOOL(true);
    }
    if (request.kind == os::DirWatch::kFailed) {
      LOG_ERROR("The function [ReadDirectoryChangesW()] fails: %d", request.error);
      return TRACE_BOOL(true);
    }
    if (!announced) {
      LOG_DEBUG("Watching directory [%s].", directory.c_str());
      announced = true;
    }

    os::DirWatch::Change change = watch.Wait();
    // Stop is checked before the change is looked at, so a change that arrives together with a
    // stop request is not marked.
    if (stop.load()) return TRACE_BOOL(false);
    switch (change.kind) {
      case os::DirWatch::kWaitFailed:
        LOG_ERROR("Wait change event failed: %d", change.error);
        break;
      case os::DirWatch::kUnsupported:
        LOG_ERROR("The target file system does not support this operation: ReadDirectoryChangesW().");
        return TRACE_BOOL(true);
      case os::DirWatch::kFailed:
        LOG_ERROR("The function [ReadDirectoryChangesW()] fails: %d", change.error);
        return TRACE_BOOL(true);
      case os::DirWatch::kOverflow:
        LOG_DEBUG("Change records overflowed, buffer now %d bytes.",
                  static_cast<int>(watch.BufferSize()));
        break;
      case os::DirWatch::kModified:
        MarkChanged(info, change.name);
        break;
      case os::DirWatch::kStopped:
        return TRACE_BOOL(false);
      case os::DirWatch::kNone:
        break;
    }
    if (stop.load()) return TRACE_BOOL(false);
  }
}

void StopMonitor(StatusInfo& info) {
  LOG_TRACE_SCOPE();
  {
    std::lock_guard<std::mutex> guard(info.hookLock);
    info.stopRequested = true;
    if (info.stopHook) info.stopHook();
  }
  // The join waits until hookLock is released, because the ending monitor takes that lock in
  // HookRemover; joining under it would deadlock. A thread that could not be created is not
  // joinable and is skipped.
  if (info.thread.joinable()) info.thread.join();
}

}  // namespace TavrinBoard
