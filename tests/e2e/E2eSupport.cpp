#include "E2eSupport.h"

#include "os/Path.h"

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

std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

Json::Value Parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  Json::Value value;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return Json::Value();
  return value;
}

Json::Value Field(const Json::Value& value, std::initializer_list<const char*> path) {
  const Json::Value* at = &value;
  for (const char* key : path) {
    if (!at->isObject()) return Json::Value();
    at = at->find(key, key + std::strlen(key));
    if (!at) return Json::Value();
  }
  return *at;
}

std::string Summary(const Json::Value& package) {
  const std::string receiver = Field(package, {"Receiver"}).asString();
  if (Field(package, {"ReqType"}).asString() == "Event") {
    return receiver + " " + Field(package, {"Parameter", "Action"}).asString();
  }
  return receiver + " " + Field(package, {"ReqType"}).asString();
}

std::string BinDir() { return TavrinBoard::os::DirectoryOf(TavrinBoard::os::ExecutablePath()); }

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
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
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
    if (ec) ok_ = false;
  }
  const char* source = std::getenv("DORRIT_SOURCE_DIR");
  fs::copy(fs::path(source ? source : ".") / "conf", fs::path(root_) / "conf",
           fs::copy_options::recursive, ec);
  if (ec) ok_ = false;
}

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

bool Router::Start(const std::string& program) {
  if (!process_.Start(program, {"--listen", "tcp://127.0.0.1:0"})) return false;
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

BusClient::BusClient() : socket_(io_) {}

BusClient::~BusClient() { Close(); }

void BusClient::Close() {
  asio::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

bool BusClient::Connect(int port, const std::string& name) {
  name_ = name;
  asio::error_code ec;
  socket_.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  if (ec) return false;
  socket_.non_blocking(true, ec);
  Json::Value reg = Request("Platform", "RegTrace", Json::Value(), true);
  if (!Send(reg)) return false;
  const std::string sequence = reg["Sequence"].asString();
  return WaitFor([&](const Json::Value& p) {
    return Field(p, {"MsgType"}).asString() == "Response" &&
           Field(p, {"Sequence"}).asString() == sequence;
  });
}

Json::Value BusClient::Request(const std::string& receiver, const std::string& reqType,
                               const Json::Value& parameter, bool needResponse) const {
  Json::Value p(Json::objectValue);
  ++counter_;
  p["Sequence"] = "SEQ" + std::to_string(100000 + (counter_ * 7919 + static_cast<int>(name_.size())) % 900000);
  p["SessionId"] = name_ + "-" + std::to_string(counter_);
  p["Sender"] = name_;
  p["Receiver"] = receiver;
  p["MsgType"] = "Request";
  p["ReqType"] = reqType;
  p["NeedResponse"] = needResponse;
  p["Timeout"] = 5;
  if (!parameter.isNull()) p["Parameter"] = parameter;
  return p;
}

bool BusClient::Send(const Json::Value& package) {
  const std::string payload = Compact(package);
  const std::string frame = "\n" + std::to_string(payload.size()) + "\n" + payload;
  size_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (done < frame.size()) {
    asio::error_code ec;
    done += socket_.write_some(asio::buffer(frame.data() + done, frame.size() - done), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    } else if (ec) {
      return false;
    }
  }
  return true;
}

bool BusClient::Event(const std::string& action, const Json::Value& inner,
                      const std::string& receiver) {
  Json::Value parameter(Json::objectValue);
  parameter["Action"] = action;
  if (!inner.isNull()) parameter["Parameter"] = inner;
  return Send(Request(receiver, "Event", parameter, false));
}

bool BusClient::Report(const std::string& state, const std::string& status, const Json::Value& extra) {
  Json::Value inner = extra.isObject() ? extra : Json::Value(Json::objectValue);
  inner["State"] = state;
  inner["BusinessStatus"] = status;
  return Event("StateChanged", inner);
}

bool BusClient::Query(const Json::Value& members, Json::Value* answer,
                      std::chrono::milliseconds timeout) {
  Json::Value request = Request("Business_Platform", "Query", members, true);
  if (!Send(request)) return false;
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
  if (answer) *answer = Field(response, {"Parameter"});
  return Field(response, {"Result"}).asString() == "Success";
}

void BusClient::Pump() {
  char buf[8192];
  for (;;) {
    asio::error_code ec;
    size_t n = socket_.read_some(asio::buffer(buf), ec);
    if (ec || n == 0) break;
    buffer_.append(buf, n);
  }
  // Frames: "\n" digits "\n" payload.
  for (;;) {
    size_t start = buffer_.find('\n');
    if (start == std::string::npos) break;
    size_t end = buffer_.find('\n', start + 1);
    if (end == std::string::npos) break;
    const std::string digits = buffer_.substr(start + 1, end - start - 1);
    if (digits.empty()) {
      buffer_.erase(0, start + 1);
      continue;
    }
    size_t length = std::strtoul(digits.c_str(), nullptr, 10);
    if (buffer_.size() < end + 1 + length) break;
    inbox_.push_back(Parse(buffer_.substr(end + 1, length)));
    buffer_.erase(0, end + 1 + length);
  }
}

bool BusClient::WaitFor(const std::function<bool(const Json::Value&)>& pred, Json::Value* out,
                        std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    Pump();
    for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
      if (pred(*it)) {
        if (out) *out = *it;
        inbox_.erase(it);
        return true;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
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
  Pump();
  return std::vector<Json::Value>(inbox_.begin(), inbox_.end());
}

}  // namespace e2e
