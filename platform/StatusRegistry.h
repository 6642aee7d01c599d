// The last value reported for each status key of the applications ("MeetingStatus",
// "ProjectorStatus", ...), plus "DisplayMode" which the platform writes itself.
//
// Any thread: readers take the lock shared and writers exclusive, each for one
// map operation; no lock is held while calling out. In practice every caller
// runs on the processing thread. Nothing fails; entries are never removed.
#pragma once

#include "messages/Parameter.h"

#include <map>
#include "os/Sync.h"

#include <mutex>
#include <shared_mutex>
#include <string>

class StatusRegistry {
 public:
  StatusRegistry() = default;
  StatusRegistry(const StatusRegistry&) = delete;
  StatusRegistry& operator=(const StatusRegistry&) = delete;

  // Takes each of the thirteen reported keys that parameter carries as a
  // non-empty string (lenient string read); absent and empty members leave the
  // stored value, so a status can be overwritten but never cleared.
  void UpdateStatuses(const TavrinBoard::Parameter& parameter);
  // Inserts or overwrites one entry (lock exclusive).
  void SetStatus(const std::string& key, const std::string& value);
  // The stored value, or "Unknown" for a key never stored; creates no entry
  // (lock shared).
  std::string GetStatus(const std::string& key) const;
  // "MeetingStatus", respectively "ProjectorStatus", is exactly "InUse".
  bool IsMeetingInUse() const;
  bool IsProjectorInUse() const;
  // Every stored entry (lock shared), for the state journal.
  std::map<std::string, std::string> Entries() const;
  // True for the thirteen reported keys and "DisplayMode".
  static bool KnownKey(const std::string& key);

 private:
  mutable TavrinBoard::os::SharedMutex lock_;
  std::map<std::string, std::string> statuses_;
};
