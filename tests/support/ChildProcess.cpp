#include "support/ChildProcess.h"

#include "os/Path.h"

#include <cerrno>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <signal.h>
#  include <spawn.h>
#  include <sys/wait.h>
#  include <unistd.h>
extern char** environ;
#endif

namespace dorrit_test {

namespace {
// How long Wait waits, after the exit, for the end of the output.
constexpr std::chrono::seconds kOutputBound(20);
}  // namespace

// The platform part: starting, reading, writing, signalling, and waiting for
// the exit. AwaitExit blocks on the waiter thread without collecting the
// exit; Collect then takes the code under the class's lock, so Terminate and
// Kill never signal a process that has already been collected.
#if defined(_WIN32)

namespace {

// Quotes one argument the way the C runtime splits command lines.
std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') out.append(slashes * 2 + 1, L'\\');
    else out.append(slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

}  // namespace

struct ChildProcess::Impl {
  HANDLE process = nullptr;
  HANDLE readEnd = nullptr;
  HANDLE inputEnd = nullptr;
  HANDLE job = nullptr;
  bool started = false;

  bool Spawn(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env, bool mergeStderr) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, inRead = nullptr, inWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &sa, 0)) return false;
    if (!CreatePipe(&inRead, &inWrite, &sa, 0)) {
      CloseHandle(outRead);
      CloseHandle(outWrite);
      return false;
    }
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);

    std::wstring command = Quote(TavrinBoard::os::ToWide(program));
    for (const auto& a : args) command += L" " + Quote(TavrinBoard::os::ToWide(a));

    // This process's environment with the given settings replaced (names
    // compare without case, as Windows does).
    std::vector<std::wstring> vars;
    if (wchar_t* block = GetEnvironmentStringsW()) {
      for (const wchar_t* p = block; *p; p += wcslen(p) + 1) vars.emplace_back(p);
      FreeEnvironmentStringsW(block);
    }
    for (const auto& e : env) {
      const std::wstring prefix = TavrinBoard::os::ToWide(e.first) + L"=";
      for (auto it = vars.begin(); it != vars.end();) {
        it = _wcsnicmp(it->c_str(), prefix.c_str(), prefix.size()) == 0 ? vars.erase(it) : it + 1;
      }
      vars.push_back(prefix + TavrinBoard::os::ToWide(e.second));
    }
    std::wstring envBlock;
    for (const auto& v : vars) {
      envBlock += v;
      envBlock.push_back(L'\0');
    }
    envBlock.push_back(L'\0');

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = mergeStderr ? outWrite : GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    const BOOL ok = CreateProcessW(
        nullptr, line.data(), nullptr, nullptr, TRUE,
        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, envBlock.data(),
        nullptr, &si, &pi);
    CloseHandle(outWrite);
    CloseHandle(inRead);
    if (!ok) {
      CloseHandle(outRead);
      CloseHandle(inWrite);
      return false;
    }
    // The job ends the child (and what it starts) when this process ends,
    // however it ends.
    job = CreateJobObjectW(nullptr, nullptr);
    if (job) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
      AssignProcessToJobObject(job, pi.hProcess);
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    process = pi.hProcess;
    readEnd = outRead;
    inputEnd = inWrite;
    return true;
  }

  // Bytes read into buf; 0 at the end of the output.
  size_t Read(char* buf, size_t size) {
    DWORD n = 0;
    if (!ReadFile(readEnd, buf, static_cast<DWORD>(size), &n, nullptr)) return 0;
    return n;
  }

  bool Write(const std::string& text) {
    if (!inputEnd) return false;
    size_t done = 0;
    while (done < text.size()) {
      DWORD n = 0;
      if (!WriteFile(inputEnd, text.data() + done, static_cast<DWORD>(text.size() - done), &n,
                     nullptr) ||
          n == 0) {
        return false;
      }
      done += n;
    }
    return true;
  }

  void CloseInput() {
    if (inputEnd) CloseHandle(inputEnd);
    inputEnd = nullptr;
  }

  void Terminate() { TerminateProcess(process, 143); }
  void Kill() { TerminateProcess(process, 137); }

  void AwaitExit() { WaitForSingleObject(process, INFINITE); }

  int Collect() {
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) return -1;
    return static_cast<int>(code);
  }

  // Ends whatever the child left running in its job.
  void EndJob() {
    if (job) CloseHandle(job);
    job = nullptr;
  }

  void Close() {
    CloseInput();
    EndJob();
    if (readEnd) CloseHandle(readEnd);
    readEnd = nullptr;
    if (process) CloseHandle(process);
    process = nullptr;
  }
};

#else  // POSIX

struct ChildProcess::Impl {
  pid_t pid = -1;
  int readEnd = -1;
  int inputEnd = -1;
  bool started = false;

  bool Spawn(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env, bool mergeStderr) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
      close(out[0]);
      close(out[1]);
      return false;
    }

    // Writing to the input of a child that has gone must fail, not end the
    // test; the child itself gets the default handling back.
    signal(SIGPIPE, SIG_IGN);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (mergeStderr) posix_spawn_file_actions_adddup2(&actions, out[1], 2);

    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    // This process's environment with the given settings replaced.
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
      const std::string var = *e;
      bool replaced = false;
      for (const auto& x : env) replaced |= var.compare(0, x.first.size() + 1, x.first + "=") == 0;
      if (!replaced) envStore.push_back(var);
    }
    for (const auto& x : env) envStore.push_back(x.first + "=" + x.second);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t child = -1;
    const int rc = posix_spawn(&child, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(out[1]);
    close(in[0]);
    if (rc != 0) {
      close(out[0]);
      close(in[1]);
      return false;
    }
    pid = child;
    readEnd = out[0];
    inputEnd = in[1];
    return true;
  }

  // Bytes read into buf; 0 at the end of the output.
  size_t Read(char* buf, size_t size) {
    for (;;) {
      const ssize_t n = read(readEnd, buf, size);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 ? static_cast<size_t>(n) : 0;
    }
  }

  bool Write(const std::string& text) {
    if (inputEnd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(inputEnd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  void CloseInput() {
    if (inputEnd >= 0) close(inputEnd);
    inputEnd = -1;
  }

  void Terminate() { kill(pid, SIGTERM); }
  void Kill() { kill(pid, SIGKILL); }

  // Leaves the ended child uncollected, so its pid stays reserved.
  void AwaitExit() {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
  }

  int Collect() {
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void EndJob() {}

  void Close() {
    CloseInput();
    if (readEnd >= 0) close(readEnd);
    readEnd = -1;
  }
};

#endif

ChildProcess::ChildProcess(Stderr stderrMode)
    : stderrMode_(stderrMode), impl_(std::make_unique<Impl>()) {}

ChildProcess::~ChildProcess() {
  impl_->CloseInput();
  if (waiter_.joinable()) {
    Kill();
    waiter_.join();
  }
  impl_->EndJob();
  // The reader ends when every writer of the pipe (the child and anything
  // that inherited it) has gone.
  if (reader_.joinable()) reader_.join();
  impl_->Close();
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env) {
  if (impl_->started) return false;
  if (!impl_->Spawn(program, args, env, stderrMode_ == Stderr::kMerge)) return false;
  impl_->started = true;
  reader_ = std::thread(&ChildProcess::ReadLoop, this);
  waiter_ = std::thread(&ChildProcess::ExitLoop, this);
  return true;
}

void ChildProcess::AddOutput(const char* data, size_t n) {
  output_.append(data, n);
  for (size_t i = 0; i < n; ++i) {
    if (data[i] == '\n') {
      if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
      lines_.push_back(partial_);
      partial_.clear();
    } else {
      partial_ += data[i];
    }
  }
}

void ChildProcess::ReadLoop() {
  char buf[4096];
  for (;;) {
    const size_t n = impl_->Read(buf, sizeof buf);
    if (n == 0) break;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      AddOutput(buf, n);
    }
    cv_.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
    if (!partial_.empty()) lines_.push_back(partial_);
    partial_.clear();
    outputDone_ = true;
  }
  cv_.notify_all();
}

void ChildProcess::ExitLoop() {
  impl_->AwaitExit();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    code_ = impl_->Collect();
    exited_ = true;
  }
  cv_.notify_all();
}

std::string ChildProcess::Output() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

std::vector<std::string> ChildProcess::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

int ChildProcess::Count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& l : lines_) {
    if (l.find(text) != std::string::npos) ++n;
  }
  return n;
}

bool ChildProcess::WaitLine(const std::string& text, std::string* line,
                            std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  size_t checked = 0;  // lines already looked at
  const std::string* found = nullptr;
  cv_.wait_for(lock, timeout, [&] {
    for (; checked < lines_.size(); ++checked) {
      if (lines_[checked].find(text) != std::string::npos) {
        found = &lines_[checked];
        return true;
      }
    }
    return outputDone_;
  });
  if (found && line) *line = *found;
  return found != nullptr;
}

bool ChildProcess::WaitCount(const std::string& text, int n,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  size_t checked = 0;
  int count = 0;
  return cv_.wait_for(lock, timeout, [&] {
    for (; checked < lines_.size(); ++checked) {
      if (lines_[checked].find(text) != std::string::npos) ++count;
    }
    return count >= n || outputDone_;
  }) && count >= n;
}

bool ChildProcess::WriteInput(const std::string& text) { return impl_->Write(text); }

void ChildProcess::CloseInput() { impl_->CloseInput(); }

void ChildProcess::Terminate() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (impl_->started && !exited_) impl_->Terminate();
}

void ChildProcess::Kill() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (impl_->started && !exited_) impl_->Kill();
}

bool ChildProcess::Wait(int* code, std::chrono::milliseconds timeout) {
  if (!impl_->started) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [this] { return exited_; })) return false;
  cv_.wait_for(lock, kOutputBound, [this] { return outputDone_; });
  if (code) *code = code_;
  return true;
}

bool ChildProcess::Running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->started && !exited_;
}

std::string BesideTestExecutable(const std::string& name) {
  std::string path = TavrinBoard::os::DirectoryOf(TavrinBoard::os::ExecutablePath()) +
                     TavrinBoard::os::Separator() + name;
#if defined(_WIN32)
  path += ".exe";
#endif
  return path;
}

}  // namespace dorrit_test
