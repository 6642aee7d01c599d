/*
 * Keeps the latest text per status key in a map behind a shared lock, filled from event parameters
 * or by direct sets, and copied out whole for the journal.
 */
#include "platform/StatusRegistry.h"

#include "platform/DorritPluginJson.h"

#include <mutex>

namespace {

// The reported status keys, in the order UpdateStatuses takes them.
// (platform/PlatformVocabulary.def).
#define PLATFORM_STATUS(key) key,
const char* const kStatusKeys[] = {
#include "platform/PlatformVocabulary.def"
};

}  // namespace

void StatusRegistry::UpdateStatuses(const TavrinBoard::Parameter& parameter) {
  for (const char* key : kStatusKeys) {
    std::string value = dorrit_platform::StringMember(parameter, key);
    // SetStatus takes the lock anew for each key, so a reader on another thread can see an update
    // half done.
    if (!value.empty()) SetStatus(key, value);
  }
}

void StatusRegistry::SetStatus(const std::string& key, const std::string& value) {
  std::unique_lock<TavrinBoard::os::SharedMutex> lock(lock_);
  statuses_[key] = value;
}

std::string StatusRegistry::GetStatus(const std::string& key) const {
  std::shared_lock<TavrinBoard::os::SharedMutex> lock(lock_);
  auto it = statuses_.find(key);
  return it == statuses_.end() ? std::string("Unknown") : it->second;
}

bool StatusRegistry::IsMeetingInUse() const { return GetStatus("MeetingStatus") == "InUse"; }

bool StatusRegistry::IsProjectorInUse() const { return GetStatus("ProjectorStatus") == "InUse"; }

std::map<std::string, std::string> StatusRegistry::Entries() const {
  std::shared_lock<TavrinBoard::os::SharedMutex> lock(lock_);
  return statuses_;
}

// ParseJournal filters "Statuses" with this and refuses the whole journal over one unknown key, so
// a newly stored key must be accepted here.
bool StatusRegistry::KnownKey(const std::string& key) {
  if (key == "DisplayMode") return true;
  for (const char* known : kStatusKeys) {
    if (key == known) return true;
  }
  return false;
}
