// Pieces of the end-to-end tests: child processes with standard error
// merged into the captured output, a small bus client over the tools' bus
// client, a staged runtime tree (bin/ and conf/) and the thread count of
// this process.
#pragma once

#include "support/ChildProcess.h"
#include "support/Json.h"
#include "tools/common/BusClient.h"
#include "wire/Json.h"

#include <json/json.h>

#include <chrono>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;
constexpr std::chrono::milliseconds kWait = 20s;

// A child process whose standard error is captured with its standard output
// (the host reports its errors there), with the waits these tests use.
class ChildProcess : public dorrit_test::ChildProcess {
 public:
  ChildProcess() : dorrit_test::ChildProcess(Stderr::kMerge) {}
  // Waits for an output line containing text; the line goes to *line.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = kWait,
                     std::string* line = nullptr) const {
    return WaitLine(text, line, timeout);
  }
  // Waits for the process to end, and then for its last output to be read;
  // its exit code goes to *code.
  bool Wait(std::chrono::milliseconds timeout, int* code = nullptr) {
    return dorrit_test::ChildProcess::Wait(code, timeout);
  }
};

// Number of threads of this process.
int ThreadCount();

// Folder of this test executable (where the build puts every binary).
std::string BinDir();
std::string Join(const std::string& a, const std::string& b);
std::string ExeName(const std::string& name);  // ".exe" added on Windows

// A runtime tree in a temporary folder: bin/ with copies of the host, the
// plugin and LogLibrary from fromBin, conf/ with the repository's sample
// configuration. Removed at destruction.
class Stage {
 public:
  explicit Stage(const std::string& fromBin, bool windowsNames);
  ~Stage();
  const std::string& Root() const { return root_; }
  std::string Bin() const { return Join(root_, "bin"); }
  std::string Conf() const { return Join(root_, "conf"); }
  bool ok() const { return ok_; }
  // Replaces a file of conf/: written whole under another name and moved
  // over it, or, with inPlace, rewritten in place (as an editor that saves
  // into the file does; the script monitor sees only such writes).
  bool WriteConf(const std::string& file, const std::string& text, bool inPlace = false) const;

 private:
  std::string root_;
  bool ok_ = false;
};

// A router started for one test, listening on a free loopback port.
class Router {
 public:
  bool Start(const std::string& program = Join(BinDir(), ExeName("dorrit-router")),
             const std::vector<std::string>& extra = {});
  ~Router();
  int Port() const { return port_; }
  std::string Address() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  ChildProcess& Process() { return process_; }

 private:
  ChildProcess process_;
  int port_ = 0;
};

// A client on the bus under one name: frames out, frames in; the I/O runs
// inside the waits, on the waiting thread.
class BusClient {
 public:
  BusClient() = default;
  ~BusClient() { Close(); }

  // Connects and registers; waits for the router's answer to the registration.
  bool Connect(int port, const std::string& name);
  const std::string& Name() const { return name_; }

  bool Send(const Json::Value& package);
  // A request from this client: Sender = name, MsgType "Request", Timeout 5
  // when an answer is wanted, and a Sequence and SessionId counted per
  // client (name "-" count), so a test can tell which request it was.
  Json::Value Request(const std::string& receiver, const std::string& reqType,
                      const Json::Value& parameter, bool needResponse) const;
  // An event of the platform's form.
  bool Event(const std::string& action, const Json::Value& inner,
             const std::string& receiver = "Business_Platform");
  bool Report(const std::string& state, const std::string& status, const Json::Value& extra = Json::Value());
  // Sends a query to the platform and waits for its answer's Parameter.
  bool Query(const Json::Value& members, Json::Value* answer,
             std::chrono::milliseconds timeout = kWait);

  // Waits for a received package matching pred and takes it out of the inbox.
  bool WaitFor(const std::function<bool(const Json::Value&)>& pred, Json::Value* out = nullptr,
               std::chrono::milliseconds timeout = kWait);
  // Waits for an event with this action (in its "Action" member).
  bool WaitForEvent(const std::string& action, Json::Value* out = nullptr,
                    std::chrono::milliseconds timeout = kWait);
  // Everything received so far and not taken.
  std::vector<Json::Value> Inbox();
  void Close();

 private:
  dorrit_bus::BusClient client_;
  dorrit_bus::Link* link_ = nullptr;
  std::string name_;
  mutable int counter_ = 0;
};

using TavrinBoard::wire::CompactJson;
using dorrit_test::ParseJson;
// The member path of value (objects only), or null; never throws.
Json::Value Field(const Json::Value& value, std::initializer_list<const char*> path);
// "Receiver Action" of an event, "Receiver ReqType" of anything else.
std::string Summary(const Json::Value& package);

}  // namespace e2e
