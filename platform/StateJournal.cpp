/*
 * Turns the platform's state into one line of JSON and back, and keeps the newest state on disk
 * from a background thread. Open takes the lock, reads the old file through ParseJournal, and only
 * then starts WriterLoop. From then on Note copies a changed state into pending_, and WriterLoop
 * moves it out, formats it and replaces the file; lock_ guards that handover and the dirty_ and
 * stop_ flags. Remove ends the thread before it deletes the file, so no late write can bring the
 * journal back.
 */
#include "platform/StateJournal.h"

#include "logging/Log.h"
#include "os/Environment.h"
#include "os/File.h"
#include "os/FileMove.h"
#include "os/FileReplace.h"
#include "os/Path.h"
#include "platform/DorritPlugin.h"
#include "platform/StatusRegistry.h"
#include "wire/Json.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

namespace {

// What marks a file as this system's journal, and the layout it has.
constexpr const char* kMark = "Dorrit platform state";
constexpr int kVersion = 1;

// JsonCpp's isInt also accepts a whole-valued real, so 1920.0 passes, while 1920.5 and 3000000000
// fail. The asInt call in ReadScreens relies on this check.
bool IsInt32(const Json::Value& value) { return value.isInt(); }

bool ReadScreens(const Json::Value& list, ScreenMap* screens, std::string* why) {
  if (!list.isArray() || list.size() > 2) {
    *why = "\"Screens\" is not an array of at most two screens";
    return false;
  }
  for (const Json::Value& screen : list) {
    // Indexing a const value yields null for an absent member, so a missing member fails these
    // type tests.
    if (!screen.isObject() || !screen["DisplayDevName"].isString() || !screen["Primary"].isBool()) {
      *why = "a screen without a \"DisplayDevName\" text or a \"Primary\" flag";
      return false;
    }
    ScreenRect record{};
    // Each side is paired with its JSON name by index, so both arrays must keep the same order.
    // orgRect and dpi are not in the journal and stay zero.
    int32_t* sides[] = {&record.rect.left, &record.rect.top, &record.rect.right,
                        &record.rect.bottom};
    const char* names[] = {"Left", "Top", "Right", "Bottom"};
    for (int i = 0; i < 4; ++i) {
      const Json::Value& side = screen[names[i]];
      if (!IsInt32(side)) {
        *why = std::string("a screen whose \"") + names[i] + "\" is not a 32-bit integer";
        return false;
      }
      *sides[i] = side.asInt();
    }
    record.primary = screen["Primary"].asBool();
    (*screens)[TavrinBoard::os::ToWide(screen["DisplayDevName"].asString())] = record;
  }
  return true;
}

// Refuses the whole object at the first key that known rejects. Entries before it are already in
// *out by then, so the caller passes a scratch map.
bool ReadTexts(const Json::Value& object, const char* what, bool (*known)(const std::string&),
               std::map<std::string, std::string>* out, std::string* why) {
  if (!object.isObject()) {
    *why = std::string("\"") + what + "\" is not an object";
    return false;
  }
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string key = it.name();
    if (!known(key) || !it->isString()) {
      *why = std::string("\"") + what + "\" holds an unknown key or a value that is not a text";
      return false;
    }
    (*out)[key] = it->asString();
  }
  return true;
}

// A further key stored in the version table must be accepted here too, or the whole journal is
// refused when it is read back.
bool KnownVersionKey(const std::string& key) { return key == "SmartVersion"; }

// A plugin name made a file name.
std::string FileNameOf(const std::string& name) {
  std::string out = name.empty() ? std::string("Platform") : name;
  for (char& c : out) {
    // The test works on bytes, so each byte of a UTF-8 letter outside ASCII becomes its own '_'.
    // "Board 1.2" gives "Board_1_2.journal", and names that differ only in replaced characters
    // share one journal.
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    if (!keep) c = '_';
  }
  return out + ".journal";
}

}  // namespace

bool PlatformState::operator==(const PlatformState& other) const {
  if (statuses != other.statuses || stack != other.stack || versions != other.versions ||
      screens.size() != other.screens.size()) {
    return false;
  }
  // Both maps have the same size and ordering here, so walking them in step pairs equal keys.
  // orgRect and dpi are left out because the journal does not store them: a state read back has
  // zeros there and would otherwise differ from the same live state.
  for (auto a = screens.begin(), b = other.screens.begin(); a != screens.end(); ++a, ++b) {
    const ScreenRect& x = a->second;
    const ScreenRect& y = b->second;
    if (a->first != b->first || x.primary != y.primary || x.rect.left != y.rect.left ||
        x.rect.top != y.rect.top || x.rect.right != y.rect.right || x.rect.bottom != y.rect.bottom) {
      return false;
    }
  }
  return true;
}

std::string JournalText(const PlatformState& state) {
  Json::Value root(Json::objectValue);
  root["Journal"] = kMark;
  root["Version"] = kVersion;
  Json::Value& statuses = root["Statuses"] = Json::Value(Json::objectValue);
  for (const auto& entry : state.statuses) statuses[entry.first] = entry.second;
  Json::Value& stack = root["BusinessStack"] = Json::Value(Json::arrayValue);
  for (const std::string& name : state.stack) stack.append(name);
  Json::Value& screens = root["Screens"] = Json::Value(Json::arrayValue);
  for (const auto& entry : state.screens) {
    Json::Value screen(Json::objectValue);
    screen["DisplayDevName"] = TavrinBoard::os::ToNarrow(entry.first);
    screen["Left"] = entry.second.rect.left;
    screen["Top"] = entry.second.rect.top;
    screen["Right"] = entry.second.rect.right;
    screen["Bottom"] = entry.second.rect.bottom;
    screen["Primary"] = entry.second.primary;
    screens.append(screen);
  }
  Json::Value& versions = root["Versions"] = Json::Value(Json::objectValue);
  for (const auto& entry : state.versions) versions[entry.first] = entry.second;
  return TavrinBoard::wire::CompactJson(root) + "\n";
}

bool ParseJournal(const std::string& text, PlatformState* state, std::string* why) {
  Json::Value root;
  std::string error;
  if (text.size() > StateJournal::kMaxBytes) {
    *why = "larger than " + std::to_string(StateJournal::kMaxBytes) + " bytes";
    return false;
  }
  if (!TavrinBoard::wire::ParseJson(text, &root, &error)) {
    *why = "not JSON: " + error;
    return false;
  }
  if (!root.isObject() || !root["Journal"].isString() || root["Journal"].asString() != kMark) {
    *why = "not a journal of the platform's state";
    return false;
  }
  if (!root["Version"].isInt() || root["Version"].asInt() != kVersion) {
    *why = "a journal of another version (" + TavrinBoard::wire::CompactJson(root["Version"]) +
           ", this one reads " + std::to_string(kVersion) + ")";
    return false;
  }
  // Everything is gathered in a local state and moved out at the end, which keeps *state untouched
  // when a later member fails.
  PlatformState read;
  if (!ReadTexts(root["Statuses"], "Statuses", &StatusRegistry::KnownKey, &read.statuses, why)) {
    return false;
  }
  const Json::Value& stack = root["BusinessStack"];
  if (!stack.isArray() || stack.size() > DorritPlugin::kStackLimit) {
    *why = "\"BusinessStack\" is not an array of at most " +
           std::to_string(DorritPlugin::kStackLimit) + " entries";
    return false;
  }
  for (const Json::Value& name : stack) {
    if (!name.isString()) {
      *why = "\"BusinessStack\" holds an entry that is not a text";
      return false;
    }
    read.stack.push_back(name.asString());
  }
  if (!ReadScreens(root["Screens"], &read.screens, why)) return false;
  if (!ReadTexts(root["Versions"], "Versions", &KnownVersionKey, &read.versions, why)) return false;
  *state = std::move(read);
  return true;
}

std::string StateJournal::PathFor(const std::string& pluginName) {
  std::string folder = TavrinBoard::os::EnvironmentValue("DORRIT_LOG_DIR");
  const std::string sep(1, TavrinBoard::os::Separator());
  if (folder.empty()) {
    const std::string exe = TavrinBoard::os::ExecutablePath();
    if (exe.empty()) return std::string();
    // With the host at /opt/board/bin/host, bin is /opt/board/bin and root is /opt/board, so the
    // folder is /opt/board/logs. When root comes back empty, the path goes through bin/.. instead.
    const std::string bin = TavrinBoard::os::DirectoryOf(exe);
    const std::string root = TavrinBoard::os::DirectoryOf(bin);
    folder = (root.empty() ? bin + sep + ".." : root) + sep + "logs";
  }
  return folder + sep + FileNameOf(pluginName);
}

StateJournal::~StateJournal() { StopWriter(); }

StateJournal::Start StateJournal::Open(const std::string& path, PlatformState* previous) {
  LOG_TRACE_SCOPE();
  // The folder is the log library's; it may not be made yet.
  std::error_code ec;
  std::filesystem::create_directories(
      std::filesystem::u8path(TavrinBoard::os::DirectoryOf(path)), ec);
  // The lock comes before any look at the journal, because the file of a platform still running
  // would otherwise be taken for the remains of a crash.
  const std::string lockPath = LockPathFor(path);
  int lockError = 0;
  switch (held_.Take(lockPath, &lockError)) {
    case TavrinBoard::os::LockTake::kTaken:
      break;
    case TavrinBoard::os::LockTake::kHeld: {
      const std::string holder = TavrinBoard::os::FileLock::HolderOf(lockPath);
      const std::string who = holder.empty() ? std::string() : " (process " + holder + ")";
      LOG_WARN("Journal [%s] is held by another platform%s: this one runs without it, and its "
               "state is not kept across a crash.",
               path.c_str(), who.c_str());
      return Start::kHeldElsewhere;
    }
    case TavrinBoard::os::LockTake::kFailed:
      LOG_WARN("Journal [%s] cannot be locked (%s: %d): this platform runs without it, and its "
               "state is not kept across a crash.",
               path.c_str(), lockPath.c_str(), lockError);
      return Start::kNotLocked;
  }
  // path_ stays empty on both refusals above, which is how Remove knows that the file is not this
  // run's to delete.
  path_ = path;
  Start start = Start::kClean;
  std::string text;
  int error = 0;
  std::string why;
  switch (TavrinBoard::os::ReadRegularFile(path, kMaxBytes, &text, &error)) {
    case TavrinBoard::os::FileRead::kMissing:
      break;
    case TavrinBoard::os::FileRead::kTooLarge:
      why = "larger than " + std::to_string(kMaxBytes) + " bytes";
      start = Start::kSetAside;
      break;
    case TavrinBoard::os::FileRead::kFailed:
      why = "it cannot be read (" + std::to_string(error) + ")";
      start = Start::kSetAside;
      break;
    case TavrinBoard::os::FileRead::kOk:
      start = ParseJournal(text, previous, &why) ? Start::kTakenBack : Start::kSetAside;
      break;
  }
  if (start == Start::kSetAside) {
    const std::string aside = path + ".damaged";
    std::string reason;
    if (TavrinBoard::os::MoveOver(path, aside, &reason)) {
      LOG_WARN("Journal [%s] set aside as [%s]: %s; the start is clean.", path.c_str(),
               aside.c_str(), TavrinBoard::LogText(why).c_str());
    } else {
      LOG_WARN("Journal [%s] is %s and cannot be set aside (%s); the start is clean.",
               path.c_str(), TavrinBoard::LogText(why).c_str(), reason.c_str());
      // A refused journal left in place would be read again at the next start if no write replaced
      // it, so it is deleted when it cannot be renamed.
      TavrinBoard::os::RemoveFile(path, nullptr);
    }
  } else if (start == Start::kTakenBack) {
    LOG_WARN("State taken back from the journal [%s]: the previous run did not stop cleanly "
             "(%d statuses, %d on the business stack, %d screens).",
             path.c_str(), static_cast<int>(previous->statuses.size()),
             static_cast<int>(previous->stack.size()), static_cast<int>(previous->screens.size()));
    // The file already holds this state, so an equal first Note causes no write.
    lastNoted_ = *previous;
  }

  // If the thread cannot start, writer_ stays not joinable and Note returns at once.
  try {
    writer_ = std::thread(&StateJournal::WriterLoop, this);
  } catch (const std::exception& e) {
    LOG_ERROR("Journal writer not started: %s; the state is not journaled.", e.what());
  }
  return start;
}

void StateJournal::Note(const PlatformState& state) {
  // lastNoted_ is compared without the lock since the writer never touches it. Without a state
  // taken back it begins empty, so a first empty state is not written either.
  if (!writer_.joinable() || state == lastNoted_) return;
  lastNoted_ = state;
  {
    std::lock_guard<TavrinBoard::os::Mutex> guard(lock_);
    pending_ = state;
    dirty_ = true;
  }
  wake_.notify_one();
}

void StateJournal::Remove() {
  LOG_TRACE_SCOPE();
  StopWriter();
  if (path_.empty()) return;
  std::string reason;
  if (!TavrinBoard::os::RemoveFile(path_, &reason)) {
    LOG_WARN("Journal [%s] not removed at the stop: %s", path_.c_str(), reason.c_str());
  }
  // Released only after the deletion: a platform that got the lock earlier could have its own new
  // journal deleted.
  held_.Release();
}

int StateJournal::Writes() const {
  std::lock_guard<TavrinBoard::os::Mutex> guard(lock_);
  return writes_;
}

void StateJournal::StopWriter() {
  {
    std::lock_guard<TavrinBoard::os::Mutex> guard(lock_);
    // Set under the lock so the writer cannot miss it between testing its condition and going to
    // sleep. It is never reset, and the joinable test below lets the destructor call this again
    // after Remove.
    stop_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void StateJournal::WriterLoop() {
  using Clock = std::chrono::steady_clock;
  // Starting one interval in the past lets the first noted state be written without a wait.
  Clock::time_point last = Clock::now() - kMinInterval;
  bool failing = false;
  // A failed write is tried again, at first after kMinInterval, then less
  // often: Windows refuses to replace a file that is open elsewhere for a
  // moment (a reader, a virus scanner), and the last state must still land.
  constexpr Clock::duration kLongestRetry = std::chrono::seconds(2);
  Clock::duration retry = kMinInterval;
  for (;;) {
    PlatformState state;
    {
      std::unique_lock<TavrinBoard::os::Mutex> lock(lock_);
      wake_.wait(lock, [this] { return dirty_ || stop_; });
      // The next write comes kMinInterval after the last; what is noted
      // meanwhile goes with it.
      const Clock::duration rest = last + kMinInterval - Clock::now();
      // Only stop_ ends this wait early. The lock is released meanwhile, so Note can still replace
      // pending_. With the last write 30 ms ago, rest is 70 ms.
      if (rest > Clock::duration::zero()) wake_.wait_for(lock, rest, [this] { return stop_; });
      // A stop drops a pending state: Remove deletes the file anyway, and the destructor leaves it
      // as last written.
      if (stop_) return;
      state = std::move(pending_);
      dirty_ = false;
    }
    const std::string text = JournalText(state);
    int error = 0;
    std::string reason;
    if (text.size() > kMaxBytes) {
      // Not kept at all rather than kept stale.
      TavrinBoard::os::RemoveFile(path_, &reason);
      if (!failing) {
        LOG_WARN("Journal [%s] not written: the state takes %llu bytes, more than %llu.",
                 path_.c_str(), static_cast<unsigned long long>(text.size()),
                 static_cast<unsigned long long>(kMaxBytes));
      }
      // An oversized state is not marked dirty again, so the next attempt waits for a different
      // state from Note. The flag also limits the warning to the first of several failures in a
      // row.
      failing = true;
    } else if (!TavrinBoard::os::ReplaceFileContent(path_, text, &error)) {
      if (!failing) LOG_WARN("Journal [%s] not written: %d", path_.c_str(), error);
      failing = true;
      std::lock_guard<TavrinBoard::os::Mutex> guard(lock_);
      ++writes_;
      if (!dirty_) {  // nothing newer came meanwhile: this one again
        pending_ = std::move(state);
        dirty_ = true;
      }
      // Shifts last so that the rest computed above equals retry: at a retry of 400 ms, last lies
      // 300 ms ahead, and adding kMinInterval gives 400 ms. Repeated failures wait 100, 200, 400,
      // 800, 1600 and then 2000 ms.
      last = Clock::now() + retry - kMinInterval;
      retry = std::min<Clock::duration>(retry * 2, kLongestRetry);
      continue;
    } else {
      retry = kMinInterval;
      if (failing) LOG_INFO("Journal [%s] written again.", path_.c_str());
      failing = false;
      LOG_DEBUG("Journal [%s] written (%llu bytes).", path_.c_str(),
                static_cast<unsigned long long>(text.size()));
    }
    last = Clock::now();
    std::lock_guard<TavrinBoard::os::Mutex> guard(lock_);
    ++writes_;
  }
}
