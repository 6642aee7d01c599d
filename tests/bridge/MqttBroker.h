// A real Mosquitto broker for one test: a free loopback port with users
// from a password file and an ACL made at start, a TLS listener whose
// certificate is signed by a test CA made with openssl, and persistence in
// the test's folder so a stopped broker comes back with its sessions. Also
// the test's own MQTT clients (the back office), on the bridge's session code.
#pragma once

#include "MqttSession.h"
#include "e2e/E2eSupport.h"
#include "support/TestSupport.h"

#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bridge_test {

using namespace std::chrono_literals;

// A loopback TCP port nobody listens on right now.
int FreePort();

// Runs a program to its end; its exit code, or -1 when it did not end in time.
int RunTool(const std::string& program, const std::vector<std::string>& args,
            std::string* output = nullptr, std::chrono::milliseconds timeout = 60s,
            const std::vector<std::pair<std::string, std::string>>& env = {});

class MqttBroker {
 public:
  // Users: "bridge" (dorrit/room1/# and reply/#), "office" (reads dorrit/#,
  // writes dorrit/+/cmd/#, reads reply/#), "guest" (reads only).
  static constexpr const char* kBridgePassword = "bridge-s3cret-pw";
  static constexpr const char* kOfficePassword = "office-pw";
  static constexpr const char* kGuestPassword = "guest-pw";

  // `extraConf`: more lines for mosquitto.conf (max_packet_size, ...).
  explicit MqttBroker(std::string extraConf = "");
  ~MqttBroker();
  // Makes the files (once) and starts mosquitto; true when it listens.
  bool Start();
  // SIGTERM, and waits for the end (it saves its sessions first).
  bool Stop();
  // SIGSTOP / SIGCONT: a broker that stops answering while its port stays open.
  void Pause();
  void Resume();
  int Port() const { return port_; }
  int TlsPort() const { return tlsPort_; }
  const dorrit_test::TempDir& Dir() const { return dir_; }
  std::string CaFile() const { return dir_.File("ca.crt"); }
  std::string OtherCaFile() const { return dir_.File("other-ca.crt"); }
  // A credentials file for dorrit-bridge (mode 0600), and one with a wrong password.
  std::string BridgeCredentials() const { return dir_.File("bridge.cred"); }
  std::string WrongCredentials() const { return dir_.File("wrong.cred"); }
  // Waits for a line of the broker's log.
  bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout = 30s) const {
    return process_ && process_->WaitForOutput(text, timeout);
  }
  std::string Output() const { return process_ ? process_->Output() : std::string(); }
  const std::string& Error() const { return error_; }

 private:
  bool MakeFiles();
  std::string extraConf_;
  dorrit_test::TempDir dir_;
  int port_ = 0, tlsPort_ = 0;
  bool made_ = false;
  std::unique_ptr<e2e::ChildProcess> process_;
  std::string error_;
};

// A back-office client: subscribes to `topics` and keeps what arrives.
class Office {
 public:
  // persistent: a session the broker keeps across its restart.
  Office(const MqttBroker& broker, const std::string& id, const std::string& user,
         const std::string& password, const std::vector<std::string>& topics,
         bool persistent = false);
  ~Office();
  bool Connected(std::chrono::milliseconds timeout = 20s);
  // Waits until pred holds over everything received so far (oldest first).
  bool WaitFor(const std::function<bool(const std::vector<dorrit_bridge::MqttEvent>&)>& pred,
               std::chrono::milliseconds timeout = 20s);
  std::vector<dorrit_bridge::MqttEvent> Seen();
  // The messages on one topic, oldest first.
  std::vector<dorrit_bridge::MqttEvent> On(const std::string& topic);
  // The last payload on a topic ("" when none).
  std::string Last(const std::string& topic);
  // Publishes and waits for the broker's acknowledgement; its reason code
  // (0 accepted), or -1 without one in time.
  int Publish(const std::string& topic, const std::string& payload,
              const std::string& responseTopic = "", const std::string& correlation = "",
              bool retain = false);
  // The payload of the answer on reply topic `topic` with this correlation
  // (null when none came in time).
  Json::Value Reply(const std::string& topic, const std::string& correlation,
                    std::chrono::milliseconds timeout = 20s);

 private:
  void Pump();  // takes the session's events, under the lock
  dorrit_bridge::MqttSession session_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
  std::vector<dorrit_bridge::MqttEvent> seen_;
  std::vector<dorrit_bridge::MqttEvent> acks_;
  bool connected_ = false;
};

}  // namespace bridge_test
