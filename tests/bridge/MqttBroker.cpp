/*
 * Runs a real mosquitto as a child process and talks to it through MQTT clients of the test's own.
 * The first Start writes the passwords, ACL, certificates and configuration into a temporary
 * folder; later Starts reuse them with the same ports and persistence store, so sessions can
 * outlive a Stop. On the client side the session's callback only sets a flag and signals. The
 * thread that waits or asks then draws the events under the mutex and sorts them into messages and
 * acknowledgements, on which the lookups and waits work.
 */
#include "MqttBroker.h"

#include "wire/Json.h"

#include <asio.hpp>

#include <filesystem>
#include <fstream>

#include <csignal>
#include <sys/types.h>

namespace bridge_test {

using dorrit_bridge::MqttEvent;

// Binding to port 0 makes the system pick an unused port; it is read back before the acceptor
// closes on return and frees it for the caller.
int FreePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

int RunTool(const std::string& program, const std::vector<std::string>& args, std::string* output,
            std::chrono::milliseconds timeout,
            const std::vector<std::pair<std::string, std::string>>& env) {
  e2e::ChildProcess p;
  // A program that cannot be started gives -1 as well, and output is then left as it was.
  if (!p.Start(program, args, env)) return -1;
  int code = -1;
  if (!p.Wait(timeout, &code)) return -1;
  if (output) *output = p.Output();
  return code;
}

MqttBroker::MqttBroker(std::string extraConf) : extraConf_(std::move(extraConf)) {}

MqttBroker::~MqttBroker() {
  if (process_) process_->Kill();
}

bool MqttBroker::MakeFiles() {
  port_ = FreePort();
  tlsPort_ = FreePort();
  auto fail = [&](const std::string& why) {
    error_ = why;
    return false;
  };
  // Plain "user:password" lines, hashed in place by mosquitto_passwd -U (so
  // no password is ever on a command line).
  if (!dir_.Write("passwords", std::string("bridge:") + kBridgePassword + "\noffice:" +
                                   kOfficePassword + "\nguest:" + kGuestPassword + "\n"))
    return fail("cannot write the password file");
  std::string out;
  if (RunTool("/usr/bin/mosquitto_passwd", {"-U", dir_.File("passwords")}, &out) != 0)
    return fail("mosquitto_passwd: " + out);
  // In an ACL "+" stands for exactly one level, so office may write dorrit/room1/cmd/x but not
  // dorrit/a/b/cmd/x. guest has no write line, so the broker refuses what it publishes. The
  // escaped bytes are room names in UTF-8 outside ASCII.
  dir_.Write("acl",
             "user bridge\ntopic readwrite dorrit/room1/#\ntopic readwrite dorrit/room2/#\n"
             "topic readwrite dorrit/salle-\xc3\xa9t\xc3\xa9/#\n"
             "topic readwrite dorrit/salle-\xe4\xbc\x9a\xe8\xae\xae/#\n"
             "topic write reply/#\n\n"
             "user office\ntopic read dorrit/#\ntopic write dorrit/+/cmd/#\ntopic read reply/#\n\n"
             "user guest\ntopic read dorrit/#\ntopic read reply/#\n");
  dir_.Write("bridge.cred",
             std::string("[Credentials]\nuser=bridge\npassword=") + kBridgePassword + "\n");
  dir_.Write("wrong.cred", "[Credentials]\nuser=bridge\npassword=not-the-password\n");
  for (const char* cred : {"bridge.cred", "wrong.cred"})
    std::filesystem::permissions(dir_.File(cred),
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
  // The test CA and the broker's certificate for localhost (not for
  // 127.0.0.1: that is the wrong host name); a second CA that signed nothing here.
  dir_.Write("server.ext", "subjectAltName=DNS:localhost\n");
  const std::string openssl = "/usr/bin/openssl";
  // The order matters: the last step signs the request made by the third with the CA key made by
  // the first. -nodes leaves the keys unencrypted, so mosquitto can load its key without asking
  // for a passphrase.
  const std::vector<std::vector<std::string>> steps = {
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", dir_.File("ca.key"), "-out", dir_.File("ca.crt"), "-days", "2", "-subj",
       "/CN=dorrit test CA"},
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", dir_.File("other-ca.key"), "-out", dir_.File("other-ca.crt"), "-days", "2",
       "-subj", "/CN=another CA"},
      {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       dir_.File("server.key"), "-out", dir_.File("server.csr"), "-subj", "/CN=localhost"},
      {"x509", "-req", "-in", dir_.File("server.csr"), "-CA", dir_.File("ca.crt"), "-CAkey",
       dir_.File("ca.key"), "-CAcreateserial", "-out", dir_.File("server.crt"), "-days", "2",
       "-extfile", dir_.File("server.ext")},
  };
  for (const auto& args : steps)
    if (RunTool(openssl, args, &out) != 0) return fail("openssl " + args[0] + ": " + out);
  // With per_listener_settings false both listeners share the password and ACL files. The
  // certificate lines belong to the listener above them, so only tlsPort_ speaks TLS, and a
  // listener option in extraConf_ lands there too. "user root" keeps a broker started as root from
  // changing to an account that cannot use the folder. Start needs the log on stderr to find "
  // running".
  const std::string conf =
      "per_listener_settings false\nallow_anonymous false\n"
      "password_file " + dir_.File("passwords") + "\nacl_file " + dir_.File("acl") + "\n"
      "persistence true\npersistence_location " + dir_.Path() + "/\n"
      "user root\nlog_dest stderr\nlog_type error\nlog_type warning\nlog_type notice\n"
      "log_type information\n"
      "listener " + std::to_string(port_) + " 127.0.0.1\n"
      "listener " + std::to_string(tlsPort_) + " 127.0.0.1\n"
      "cafile " + dir_.File("ca.crt") + "\ncertfile " + dir_.File("server.crt") + "\n"
      "keyfile " + dir_.File("server.key") + "\n" + extraConf_;
  if (!dir_.Write("mosquitto.conf", conf)) return fail("cannot write mosquitto.conf");
  // Set only at the end, so after a failure the next Start makes everything anew, on newly picked
  // ports.
  made_ = true;
  return true;
}

bool MqttBroker::Start() {
  if (!made_ && !MakeFiles()) return false;
  // A new ChildProcess begins with no output, so the wait below cannot match the " running" of an
  // earlier run.
  process_ = std::make_unique<e2e::ChildProcess>();
  if (!process_->Start("/usr/sbin/mosquitto", {"-c", dir_.File("mosquitto.conf")})) {
    error_ = "cannot start mosquitto";
    return false;
  }
  if (!process_->WaitForOutput(" running")) {
    error_ = "mosquitto did not start: " + process_->Output();
    return false;
  }
  return true;
}

// A broker that was never started counts as stopped. The exit code is not looked at, and process_
// is kept so that Output can still be read.
bool MqttBroker::Stop() {
  if (!process_) return true;
  process_->Terminate();
  int code = 0;
  return process_->Wait(20s, &code);
}

void MqttBroker::Pause() {
  if (process_) ::kill(static_cast<pid_t>(process_->Id()), SIGSTOP);
}

void MqttBroker::Resume() {
  if (process_) ::kill(static_cast<pid_t>(process_->Id()), SIGCONT);
}

Office::Office(const MqttBroker& broker, const std::string& id, const std::string& user,
               const std::string& password, const std::vector<std::string>& topics,
               bool persistent)
    : session_([this] {
        // Setting the flag under the lock means a signal sent while nobody waits is not lost: the
        // next wait sees woken_ and returns at once.
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
        cv_.notify_all();
      }) {
  dorrit_bridge::MqttOptions o;
  o.host = "127.0.0.1";
  o.port = broker.Port();
  o.user = user;
  o.password = password;
  o.clientId = id;
  // An expiry of 0 ends the session with its connection; 3600 seconds leaves ample time for a
  // broker restart.
  o.sessionExpiry = persistent ? 3600 : 0;
  o.reconnectMax = 1;
  o.subscriptions = topics;
  std::string ignored;
  session_.Start(o, &ignored);
}

// Members are destroyed in reverse order, mutex_ and cv_ before session_, whose callback uses
// both, so the session is stopped first.
Office::~Office() { session_.Stop(); }

void Office::Pump() {
  for (MqttEvent& e : session_.Take()) {
    if (e.kind == MqttEvent::kConnected) connected_ = true;
    if (e.kind == MqttEvent::kLost) connected_ = false;
    if (e.kind == MqttEvent::kMessage) seen_.push_back(e);
    if (e.kind == MqttEvent::kPublished) acks_.push_back(e);
  }
}

bool Office::Connected(std::chrono::milliseconds timeout) {
  return WaitFor([this](const std::vector<MqttEvent>&) { return connected_; }, timeout);
}

// pred runs with mutex_ held and must not call Seen, On or Last, which lock it again. It sees old
// messages too, since seen_ is never emptied.
bool Office::WaitFor(const std::function<bool(const std::vector<MqttEvent>&)>& pred,
                     std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Pump();
    if (pred(seen_)) return true;
    // On time-out the events are drawn once more, so one that came at the last moment still
    // counts.
    if (!cv_.wait_until(lock, end, [this] { return woken_; })) {
      Pump();
      return pred(seen_);
    }
    woken_ = false;
  }
}

std::vector<MqttEvent> Office::Seen() {
  std::lock_guard<std::mutex> lock(mutex_);
  Pump();
  return seen_;
}

std::vector<MqttEvent> Office::On(const std::string& topic) {
  std::vector<MqttEvent> out;
  for (const MqttEvent& e : Seen())
    if (e.topic == topic) out.push_back(e);
  return out;
}

std::string Office::Last(const std::string& topic) {
  const auto on = On(topic);
  return on.empty() ? std::string() : on.back().payload;
}

Json::Value Office::Reply(const std::string& topic, const std::string& correlation,
                          std::chrono::milliseconds timeout) {
  Json::Value answer;
  WaitFor(
      [&](const std::vector<MqttEvent>& seen) {
        for (const auto& e : seen)
          if (e.topic == topic && e.correlation == correlation) {
            std::string ignored;
            TavrinBoard::wire::ParseJson(e.payload, &answer, &ignored);
          }
        // A payload that leaves answer null keeps the wait going until the time-out.
        return !answer.isNull();
      },
      timeout);
  return answer;
}

int Office::Publish(const std::string& topic, const std::string& payload,
                    const std::string& responseTopic, const std::string& correlation,
                    bool retain) {
  int mid = 0;
  std::string error;
  if (!session_.Publish(topic, payload, 1, retain, correlation, &mid, &error, responseTopic))
    return -1;
  // Starts below zero because 0 is itself a valid reason, "accepted"; the wait ends on refusals as
  // well.
  int reason = -1;
  WaitFor([&](const std::vector<MqttEvent>&) {
    for (const MqttEvent& a : acks_)
      if (a.mid == mid) reason = a.reason;
    return reason >= 0;
  });
  return reason;
}

}  // namespace bridge_test
