/*
 * Gives the tests a throwaway runtime tree, a router on a port of its own and a bus client that
 * speaks for one application. A test starts the router, passes its port to the client's Connect,
 * and from then on sends and waits through the one link opened there. Outgoing packages are built
 * by Request and leave through Send; incoming ones gather in the link's inbox until a wait matches
 * and removes them. Failures come back as false, -1 or a cleared ok flag for the test to assert
 * on. The tree and the router process end with their objects.
 */
#include "E2eSupport.h"

#include "os/Path.h"
#include "wire/Protocol.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
#endif

namespace e2e {

namespace fs = std::filesystem;

// Walks by pointer and copies just the final value. The object check comes before each find
// because jsoncpp does not accept a member lookup on a string, number or array. A null result can
// mean a missing member or one that holds null; its asString() is empty, so callers can compare
// without testing first.
Json::Value Field(const Json::Value& value, std::initializer_list<const char*> path) {
  const Json::Value* at = &value;
  for (const char* key : path) {
    if (!at->isObject()) return Json::Value();
    at = at->find(key, key + std::strlen(key));
    if (!at) return Json::Value();
  }
  return *at;
}

// An event reporting a state to the platform gives "Business_Platform StateChanged", a query to it
// "Business_Platform Query".
std::string Summary(const Json::Value& package) {
  const std::string receiver = Field(package, {"Receiver"}).asString();
  if (Field(package, {"ReqType"}).asString() == "Event") {
    return receiver + " " + Field(package, {"Parameter", "Action"}).asString();
  }
  return receiver + " " + Field(package, {"ReqType"}).asString();
}

std::string BinDir() { return TavrinBoard::os::DirectoryOf(TavrinBoard::os::ExecutablePath()); }

// If b is an absolute path, the result is b alone, as std::filesystem defines the / operator.
std::string Join(const std::string& a, const std::string& b) { return (fs::path(a) / b).string(); }

std::string ExeName(const std::string& name) {
#if defined(_WIN32)
  return name + ".exe";
#else
  return name;
#endif
}

// ---- ThreadCount -----------------------------------------------------------

#if defined(_WIN32)

int ThreadCount() {
  // The thread snapshot covers the whole system whatever process id is passed, hence the owner
  // check in the loop.
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
  // Thread32First fails unless the structure's size is filled in beforehand.
  entry.dwSize = sizeof(entry);
  int count = 0;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
  }
  CloseHandle(snap);
  return count;
}

#else

// Linux lists one entry per thread in this folder. A failed increment also ends the loop, so ec is
// looked at again afterwards to return -1 instead of a partial count.
int ThreadCount() {
  std::error_code ec;
  int count = 0;
  for (auto it = fs::directory_iterator("/proc/self/task", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    ++count;
  }
  return ec ? -1 : count;
}

#endif

// ---- Stage -----------------------------------------------------------------

namespace {
std::string FreshFolder() {
  std::random_device rd;
  for (int i = 0;; ++i) {
    fs::path p = fs::temp_directory_path() /
                 ("dorrit-e2e-" + std::to_string(rd() % 1000000) + "-" + std::to_string(i));
    std::error_code ec;
    // Creating the folder is what claims the name: an existing one yields false, and the loop
    // tries another number. Test programs running side by side therefore never share a tree.
    if (fs::create_directory(p, ec)) return p.string();
  }
}
}  // namespace

Stage::Stage(const std::string& fromBin, bool windowsNames) : root_(FreshFolder()) {
  std::error_code ec;
  fs::create_directories(fs::path(root_) / "bin", ec);
  const std::vector<std::string> files =
      windowsNames ? std::vector<std::string>{"dorrit-host.exe", "Dorrit.dll", "LogLibrary.dll"}
                   : std::vector<std::string>{"dorrit-host", "libDorrit.so", "libLogLibrary.so"};
  ok_ = true;
  for (const auto& f : files) {
    fs::copy_file(fs::path(fromBin) / f, fs::path(root_) / "bin" / f,
                  fs::copy_options::overwrite_existing, ec);
    // The next copy resets ec, so a failure has to be recorded per file.
    if (ec) ok_ = false;
  }
  const char* source = std::getenv("DORRIT_SOURCE_DIR");
  fs::copy(fs::path(source ? source : ".") / "conf", fs::path(root_) / "conf",
           fs::copy_options::recursive, ec);
  if (ec) ok_ = false;
}

// The error code keeps a failed removal from throwing out of a destructor. Processes started from
// bin/ should have ended by now, since Windows does not delete a running executable.
Stage::~Stage() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

bool Stage::WriteConf(const std::string& file, const std::string& text, bool inPlace) const {
  fs::path target = fs::path(root_) / "conf" / file;
  if (inPlace) {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
  }
  fs::path temp = target;
  // Appends to the file name, NamePolicy.ini becoming NamePolicy.ini.new, so the temporary file
  // lies in the same folder and the rename stays within one file system. The inner block closes
  // the stream before that rename.
  temp += ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  return !ec;
}

// ---- Router ----------------------------------------------------------------

bool Router::Start(const std::string& program, const std::vector<std::string>& extra) {
  // Port 0 lets the system choose a free port, so the real one has to be read from the router's
  // output.
  std::vector<std::string> args{"--listen", "tcp://127.0.0.1:0"};
  args.insert(args.end(), extra.begin(), extra.end());
  if (!process_.Start(program, args)) return false;
  std::string line;
  if (!process_.WaitForOutput("listening on tcp://", kWait, &line)) return false;
  size_t colon = line.rfind(':');
  port_ = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
  return port_ > 0;
}

Router::~Router() {
  process_.Kill();
}

// ---- BusClient -------------------------------------------------------------

void BusClient::Close() {
  if (link_) client_.Close(link_);
}

bool BusClient::Connect(int port, const std::string& name) {
  name_ = name;
  std::string error;
  // Resolving and opening share this one deadline; the wait for the registration's answer below
  // has its own timeout.
  const auto deadline = dorrit_bus::Clock::now() + kWait;
  if (!client_.Resolve("tcp://127.0.0.1:" + std::to_string(port), deadline, &error)) return false;
  link_ = client_.Open(name, deadline, &error);
  if (!link_) return false;
  // Registered once the router has answered: later packages find the name.
  Json::Value reg = TavrinBoard::wire::MakeRegistration(name);
  reg["NeedResponse"] = true;
  if (!Send(reg)) return false;
  const std::string sequence = reg["Sequence"].asString();
  return WaitFor([&](const Json::Value& p) {
    return Field(p, {"MsgType"}).asString() == "Response" &&
           Field(p, {"Sequence"}).asString() == sequence;
  });
}

Json::Value BusClient::Request(const std::string& receiver, const std::string& reqType,
                               const Json::Value& parameter, bool needResponse) const {
  Json::Value p = TavrinBoard::wire::MakeRequest(name_, receiver, reqType, parameter, needResponse, 5);
  ++counter_;
  // Spreads the numbers over six digits: the first request of "Business_Asker" (14 characters)
  // gets 100000 + 7919 + 14, so SEQ107933.
  p["Sequence"] = "SEQ" + std::to_string(100000 + (counter_ * 7919 + static_cast<int>(name_.size())) % 900000);
  p["SessionId"] = name_ + "-" + std::to_string(counter_);
  return p;
}

bool BusClient::Send(const Json::Value& package) {
  return link_ && client_.Send(link_, package, nullptr);
}

bool BusClient::Event(const std::string& action, const Json::Value& inner,
                      const std::string& receiver) {
  Json::Value parameter(Json::objectValue);
  parameter["Action"] = action;
  // The event's own data sits one level down, as Parameter.Parameter beside Parameter.Action; a
  // null inner leaves it out.
  if (!inner.isNull()) parameter["Parameter"] = inner;
  return Send(Request(receiver, "Event", parameter, false));
}

bool BusClient::Report(const std::string& state, const std::string& status, const Json::Value& extra) {
  Json::Value inner = extra.isObject() ? extra : Json::Value(Json::objectValue);
  // Set after the copy of extra, so these two win over members of the same name in it.
  inner["State"] = state;
  inner["BusinessStatus"] = status;
  return Event("StateChanged", inner);
}

bool BusClient::Query(const Json::Value& members, Json::Value* answer,
                      std::chrono::milliseconds timeout) {
  Json::Value request = Request("Business_Platform", "Query", members, true);
  if (!Send(request)) return false;
  // Matching on the sequence keeps the answer to some other request from being taken for this one.
  const std::string sequence = request["Sequence"].asString();
  Json::Value response;
  if (!WaitFor(
          [&](const Json::Value& p) {
            return Field(p, {"MsgType"}).asString() == "Response" &&
                   Field(p, {"Sequence"}).asString() == sequence;
          },
          &response, timeout)) {
    return false;
  }
  // Filled in even when the result is not Success, so a test can look at a refusal; after a
  // timeout it is left untouched.
  if (answer) *answer = Field(response, {"Parameter"});
  return Field(response, {"Result"}).asString() == "Success";
}

bool BusClient::WaitFor(const std::function<bool(const Json::Value&)>& pred, Json::Value* out,
                        std::chrono::milliseconds timeout) {
  if (!link_) return false;
  std::deque<Json::Value>& inbox = link_->Inbox();
  auto found = inbox.end();
  // Leaves found at the first match, in order of arrival, for the copy and erase below. Nothing
  // may be added to the inbox between the match and the erase, because growing a deque invalidates
  // its iterators.
  auto seen = [&] {
    for (found = inbox.begin(); found != inbox.end(); ++found) {
      if (pred(*found)) return true;
    }
    return false;
  };
  client_.Poll();
  if (!client_.RunUntil(seen, dorrit_bus::Clock::now() + timeout)) return false;
  if (out) *out = *found;
  // One package satisfies one wait only. Those that did not match stay, so an event that arrived
  // ahead of an awaited answer can still be waited for later.
  inbox.erase(found);
  return true;
}

bool BusClient::WaitForEvent(const std::string& action, Json::Value* out,
                             std::chrono::milliseconds timeout) {
  return WaitFor(
      [&](const Json::Value& p) {
        return Field(p, {"ReqType"}).asString() == "Event" &&
               Field(p, {"Parameter", "Action"}).asString() == action;
      },
      out, timeout);
}

std::vector<Json::Value> BusClient::Inbox() {
  if (!link_) return {};
  client_.Poll();
  // A copy: the packages stay in the inbox, and later waits still find them.
  return std::vector<Json::Value>(link_->Inbox().begin(), link_->Inbox().end());
}

}  // namespace e2e
