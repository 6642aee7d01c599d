#include "E2eSupport.h"

#include "os/Path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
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

// ---- ChildProcess ----------------------------------------------------------

ChildProcess::~ChildProcess() {
  if (started_) {
    if (Running()) Kill();
    Wait(kWait);
  }
  CloseHandles();
  if (reader_.joinable()) reader_.join();
}

void ChildProcess::MarkOutputDone() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    outputDone_ = true;
  }
  cv_.notify_all();
}

void ChildProcess::WaitOutputDone() {
  // The pipe ends once the child (and anything that inherited it) is gone;
  // bounded, so a lingering grandchild cannot hang the test.
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_for(lock, kWait, [this] { return outputDone_; });
}

std::string ChildProcess::Output() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                                 std::string* line) {
  std::unique_lock<std::mutex> lock(mutex_);
  size_t at = std::string::npos;
  bool found = cv_.wait_for(lock, timeout, [&] {
    at = output_.find(text);
    return at != std::string::npos;
  });
  if (found && line) {
    size_t begin = output_.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    size_t end = output_.find('\n', at);
    *line = output_.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    while (!line->empty() && line->back() == '\r') line->pop_back();
  }
  return found;
}

#if defined(_WIN32)

namespace {
std::wstring Widen(const std::string& s) { return TavrinBoard::os::ToWide(s); }

// Quotes one argument the way the C runtime splits command lines.
std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
    } else if (c == L'"') {
      out.append(slashes * 2 + 1, L'\\');
      out += c;
      slashes = 0;
    } else {
      out.append(slashes, L'\\');
      out += c;
      slashes = 0;
    }
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}
}  // namespace

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  if (!CreatePipe(&inRead, &inWrite, &sa, 0) || !CreatePipe(&outRead, &outWrite, &sa, 0)) return false;
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);

  std::wstring command = Quote(Widen(program));
  for (const auto& a : args) command += L" " + Quote(Widen(a));

  // Environment block: this process's settings with the extra ones replaced.
  std::vector<std::wstring> vars;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (wchar_t* p = block; *p; p += wcslen(p) + 1) vars.emplace_back(p);
    FreeEnvironmentStringsW(block);
  }
  for (const auto& e : env) {
    std::wstring prefix = Widen(e.first) + L"=";
    for (auto it = vars.begin(); it != vars.end();) {
      it = _wcsnicmp(it->c_str(), prefix.c_str(), prefix.size()) == 0 ? vars.erase(it) : it + 1;
    }
    vars.push_back(prefix + Widen(e.second));
  }
  std::wstring envBlock;
  for (const auto& v : vars) envBlock += v + L'\0';
  envBlock += L'\0';

  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inRead;
  si.hStdOutput = outWrite;
  si.hStdError = outWrite;
  PROCESS_INFORMATION pi{};
  std::vector<wchar_t> cmd(command.begin(), command.end());
  cmd.push_back(0);
  BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE,
                           CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, envBlock.data(), nullptr,
                           &si, &pi);
  CloseHandle(inRead);
  CloseHandle(outWrite);
  if (!ok) {
    CloseHandle(inWrite);
    CloseHandle(outRead);
    return false;
  }
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  stdinWrite_ = inWrite;
  stdoutRead_ = outRead;
  started_ = true;
  reader_ = std::thread(&ChildProcess::ReadOutput, this);
  return true;
}

void ChildProcess::ReadOutput() {
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(static_cast<HANDLE>(stdoutRead_), buf, sizeof(buf), &n, nullptr) && n > 0) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      output_.append(buf, n);
    }
    cv_.notify_all();
  }
  MarkOutputDone();
}

bool ChildProcess::WriteLine(const std::string& line) {
  if (!stdinWrite_) return false;
  std::string text = line + "\n";
  DWORD n = 0;
  return WriteFile(static_cast<HANDLE>(stdinWrite_), text.data(), static_cast<DWORD>(text.size()), &n,
                   nullptr) &&
         n == text.size();
}

bool ChildProcess::Wait(std::chrono::milliseconds timeout, int* code) {
  if (!process_) return false;
  if (!exited_) {
    if (WaitForSingleObject(static_cast<HANDLE>(process_), static_cast<DWORD>(timeout.count())) !=
        WAIT_OBJECT_0) {
      return false;
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(static_cast<HANDLE>(process_), &exitCode);
    code_ = static_cast<int>(exitCode);
    exited_ = true;
  }
  WaitOutputDone();
  if (code) *code = code_;
  return true;
}

bool ChildProcess::Running() {
  return process_ && !exited_ && WaitForSingleObject(static_cast<HANDLE>(process_), 0) == WAIT_TIMEOUT;
}

void ChildProcess::Terminate() {
  if (process_ && !exited_) TerminateProcess(static_cast<HANDLE>(process_), 143);
}

void ChildProcess::Kill() {
  if (process_ && !exited_) TerminateProcess(static_cast<HANDLE>(process_), 137);
}

void ChildProcess::CloseHandles() {
  if (stdinWrite_) CloseHandle(static_cast<HANDLE>(stdinWrite_));
  stdinWrite_ = nullptr;
  if (reader_.joinable()) reader_.join();  // ends when the child's end closes
  if (stdoutRead_) CloseHandle(static_cast<HANDLE>(stdoutRead_));
  stdoutRead_ = nullptr;
  if (process_) CloseHandle(static_cast<HANDLE>(process_));
  process_ = nullptr;
}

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

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);

  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    std::string var = *e;
    bool replaced = false;
    for (const auto& x : env) replaced |= var.compare(0, x.first.size() + 1, x.first + "=") == 0;
    if (!replaced) envStore.push_back(var);
  }
  for (const auto& x : env) envStore.push_back(x.first + "=" + x.second);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return false;
  }
  pid_ = pid;
  stdinWrite_ = in[1];
  stdoutRead_ = out[0];
  started_ = true;
  reader_ = std::thread(&ChildProcess::ReadOutput, this);
  return true;
}

void ChildProcess::ReadOutput() {
  char buf[4096];
  for (;;) {
    ssize_t n = read(stdoutRead_, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      output_.append(buf, static_cast<size_t>(n));
    }
    cv_.notify_all();
  }
  MarkOutputDone();
}

bool ChildProcess::WriteLine(const std::string& line) {
  if (stdinWrite_ < 0) return false;
  std::string text = line + "\n";
  return write(stdinWrite_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool ChildProcess::Wait(std::chrono::milliseconds timeout, int* code) {
  if (pid_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exited_) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  WaitOutputDone();
  if (code) *code = code_;
  return true;
}

bool ChildProcess::Running() {
  if (pid_ < 0 || exited_) return false;
  return !Wait(0ms);
}

void ChildProcess::Terminate() {
  if (pid_ > 0 && !exited_) kill(pid_, SIGTERM);
}

void ChildProcess::Kill() {
  if (pid_ > 0 && !exited_) kill(pid_, SIGKILL);
}

void ChildProcess::CloseHandles() {
  if (stdinWrite_ >= 0) close(stdinWrite_);
  stdinWrite_ = -1;
  // The reader ends when every writer of the pipe (the child and its own
  // children) has gone.
  if (reader_.joinable()) reader_.join();
  if (stdoutRead_ >= 0) close(stdoutRead_);
  stdoutRead_ = -1;
}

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
