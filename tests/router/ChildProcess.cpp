/*
 * Runs a child program with its standard input and output on pipes, so a test can feed it text and
 * wait for lines it prints. Start launches the child and then a reader thread, which splits the
 * output into lines_ and sets eof_ when the pipe ends. The query methods at the end look at those
 * two under mutex_, and the waiting ones sleep on cv_ until the reader signals. Process handling
 * exists twice, for Windows and for POSIX, while the line queries are shared. The destructor kills
 * a child not yet known to have exited, then joins the reader.
 */
#include "router/ChildProcess.h"

#include "os/Path.h"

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

#if defined(_WIN32)

// A null handle means not open or not started. The exit code is meaningful only once exited is
// true, which Wait sets.
struct ChildProcess::Impl {
  HANDLE process = nullptr;
  HANDLE readEnd = nullptr;
  HANDLE inputEnd = nullptr;
  HANDLE job = nullptr;
  bool exited = false;
  int code = 0;
};

namespace {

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

ChildProcess::ChildProcess() : impl_(std::make_unique<Impl>()) {}

// When a step fails, the pipe ends opened so far are closed and impl_ stays as it was.
bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return false;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE inputRead = nullptr;
  HANDLE inputWrite = nullptr;
  if (!CreatePipe(&inputRead, &inputWrite, &sa, 0)) {
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    return false;
  }
  // Both ends are created inheritable, so the parent's ends must be taken out again. A child that
  // inherited the write end of its own input would never see that input end after CloseInput.
  SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);

  std::wstring cmd = Quote(TavrinBoard::os::ToWide(program));
  for (const auto& a : args) cmd += L" " + Quote(TavrinBoard::os::ToWide(a));

  // The block is a run of null-terminated strings closed by one extra null. Passing a block
  // replaces the inherited environment, so the current variables are copied in first; with no
  // extras a null pointer lets the child inherit as usual.
  std::wstring block;
  if (!env.empty()) {
    if (wchar_t* current = GetEnvironmentStringsW()) {
      for (const wchar_t* p = current; *p; p += wcslen(p) + 1) {
        block.append(p);
        block.push_back(L'\0');
      }
      FreeEnvironmentStringsW(current);
    }
    for (const auto& e : env) {
      block += TavrinBoard::os::ToWide(e);
      block.push_back(L'\0');
    }
    block.push_back(L'\0');
  }

  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inputRead;
  si.hStdOutput = writeEnd;
  // Error output goes where this process sends its own, so it never shows up in lines_.
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write to its command line, hence the mutable, terminated copy.
  std::vector<wchar_t> line(cmd.begin(), cmd.end());
  line.push_back(L'\0');
  // The child starts suspended so that it is put in the job before it runs any code and could
  // start processes of its own.
  BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                           CREATE_SUSPENDED | (env.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT),
                           env.empty() ? nullptr : block.data(), nullptr, &si, &pi);
  // The child has its own copies now. If this process kept the write end open, ReadFile would not
  // report the end of output after the child exits.
  CloseHandle(writeEnd);
  CloseHandle(inputRead);
  if (!ok) {
    CloseHandle(readEnd);
    CloseHandle(inputWrite);
    return false;
  }
  // The job ends the child when this process ends, however it ends.
  impl_->job = CreateJobObjectW(nullptr, nullptr);
  if (impl_->job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(impl_->job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    AssignProcessToJobObject(impl_->job, pi.hProcess);
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  impl_->process = pi.hProcess;
  impl_->readEnd = readEnd;
  impl_->inputEnd = inputWrite;
  // The thread starts last because ReadLoop reads impl_->readEnd.
  reader_ = std::thread(&ChildProcess::ReadLoop, this);
  return true;
}

// Keeps an unfinished line in partial between reads: chunks "ab\r\ncd" and "e\n" give the lines
// "ab" and "cde". The lock is taken only after the blocking read, so queries aren't held up while
// the child is silent.
void ChildProcess::ReadLoop() {
  std::string partial;
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(impl_->readEnd, buf, sizeof buf, &n, nullptr) || n == 0) break;
    std::lock_guard<std::mutex> lock(mutex_);
    for (DWORD i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        if (!partial.empty() && partial.back() == '\r') partial.pop_back();
        lines_.push_back(partial);
        partial.clear();
      } else {
        partial += buf[i];
      }
    }
    cv_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Output that ends without a newline still counts as a line, and is stored before eof_ is seen.
  if (!partial.empty()) lines_.push_back(partial);
  eof_ = true;
  cv_.notify_all();
}

bool ChildProcess::WriteInput(const std::string& text) {
  if (!impl_->inputEnd) return false;
  DWORD written = 0;
  return WriteFile(impl_->inputEnd, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

// Closing the pipe is how the child learns that its input has ended. Clearing the handle makes a
// second call harmless and lets WriteInput fail cleanly.
void ChildProcess::CloseInput() {
  if (impl_->inputEnd) CloseHandle(impl_->inputEnd);
  impl_->inputEnd = nullptr;
}

void ChildProcess::Terminate() {
  if (impl_->process && !impl_->exited) TerminateProcess(impl_->process, 1);
}

// The first successful wait stores the exit code, so later calls return it at once. A timeout
// returns false and leaves the child running.
bool ChildProcess::Wait(int* code, std::chrono::milliseconds timeout) {
  if (!impl_->process) return false;
  if (!impl_->exited) {
    if (WaitForSingleObject(impl_->process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
      return false;
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(impl_->process, &exitCode);
    impl_->exited = true;
    impl_->code = static_cast<int>(exitCode);
  }
  if (code) *code = impl_->code;
  return true;
}

bool ChildProcess::Running() const {
  return impl_->process && !impl_->exited &&
         WaitForSingleObject(impl_->process, 0) == WAIT_TIMEOUT;
}

// The order matters: the reader may be blocked in ReadFile until the child's end of the pipe
// closes, so the child is ended before the join, and readEnd is closed only when the thread no
// longer uses it.
ChildProcess::~ChildProcess() {
  CloseInput();
  if (impl_->process) {
    if (!impl_->exited) {
      TerminateProcess(impl_->process, 1);
      WaitForSingleObject(impl_->process, 20000);
    }
  }
  if (reader_.joinable()) reader_.join();
  if (impl_->readEnd) CloseHandle(impl_->readEnd);
  if (impl_->process) CloseHandle(impl_->process);
  if (impl_->job) CloseHandle(impl_->job);
}

#else  // POSIX

// Here -1 marks a descriptor or process that doesn't exist.
struct ChildProcess::Impl {
  pid_t pid = -1;
  int readEnd = -1;
  int inputEnd = -1;
  bool exited = false;
  int code = 0;
};

ChildProcess::ChildProcess() : impl_(std::make_unique<Impl>()) {}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
  int fds[2];
  // Close-on-exec keeps the original descriptors out of the child; the copies made by the dup2
  // actions below don't carry the flag and survive as its standard input and output.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  int input[2];
  if (pipe2(input, O_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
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
  // An ignored signal stays ignored across exec, so the default has to be requested explicitly.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);

  std::vector<std::string> argStore;
  argStore.push_back(program);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer to strings inside argStore, so it must be complete before they are taken
  // and must outlive the spawn. The same holds for envStore.
  for (auto& a : argStore) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  envStore.insert(envStore.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  // The path is used as given, without a search through PATH.
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // While this process held fds[1], read could not return 0 and the reader would never finish.
  close(fds[1]);
  close(input[0]);
  if (rc != 0) {
    close(fds[0]);
    close(input[1]);
    return false;
  }
  impl_->pid = pid;
  impl_->readEnd = fds[0];
  impl_->inputEnd = input[1];
  reader_ = std::thread(&ChildProcess::ReadLoop, this);
  return true;
}

void ChildProcess::ReadLoop() {
  std::string partial;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(impl_->readEnd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(mutex_);
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        lines_.push_back(partial);
        partial.clear();
      } else {
        partial += buf[i];
      }
    }
    cv_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!partial.empty()) lines_.push_back(partial);
  eof_ = true;
  cv_.notify_all();
}

// A pipe may accept only part of the text: if write takes 4 of 10 bytes, the next call sends 6
// from offset 4. It blocks while the pipe is full.
bool ChildProcess::WriteInput(const std::string& text) {
  if (impl_->inputEnd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(impl_->inputEnd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ChildProcess::CloseInput() {
  if (impl_->inputEnd >= 0) close(impl_->inputEnd);
  impl_->inputEnd = -1;
}

// SIGTERM can be handled by the child, so use Wait to learn when it has gone. The exited check
// matters because a reaped pid may be reused by another process.
void ChildProcess::Terminate() {
  if (impl_->pid > 0 && !impl_->exited) kill(impl_->pid, SIGTERM);
}

// Polls every 5 ms, since waitpid has no timeout. The deadline is checked after the poll, so a
// zero timeout still notices a child that has already exited.
bool ChildProcess::Wait(int* code, std::chrono::milliseconds timeout) {
  if (impl_->pid <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!impl_->exited) {
    int status = 0;
    const pid_t r = waitpid(impl_->pid, &status, WNOHANG);
    if (r == impl_->pid) {
      impl_->exited = true;
      // Follows the shell convention for a death by signal: SIGTERM, 15, is reported as 143.
      impl_->code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (code) *code = impl_->code;
  return true;
}

bool ChildProcess::Running() const {
  if (impl_->pid <= 0 || impl_->exited) return false;
  return kill(impl_->pid, 0) == 0;
}

// SIGKILL can't be caught, so the blocking waitpid is used to reap the child before the reader is
// joined.
ChildProcess::~ChildProcess() {
  CloseInput();
  if (impl_->pid > 0 && !impl_->exited) {
    kill(impl_->pid, SIGKILL);
    int status = 0;
    waitpid(impl_->pid, &status, 0);
  }
  if (reader_.joinable()) reader_.join();
  if (impl_->readEnd >= 0) close(impl_->readEnd);
}

#endif

std::vector<std::string> ChildProcess::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

// Counts matching lines, not occurrences: a line holding the text twice adds 1.
int ChildProcess::Count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& l : lines_) {
    if (l.find(text) != std::string::npos) ++n;
  }
  return n;
}

// Scans from the first line on each pass, so text printed before the call matches immediately and
// the earliest match is returned. The eof_ test comes after the scan so that the last lines are
// still considered.
bool ChildProcess::WaitLine(const std::string& text, std::string* line,
                            std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos) {
        if (line) *line = l;
        return true;
      }
    }
    if (eof_) return false;
    // The wait releases the mutex so the reader can add lines. Any wake-up before the deadline,
    // even a spurious one, just leads to another scan.
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
  }
}

// Works like WaitLine but needs at least n matching lines over the whole output so far; with n at
// 0 or below it succeeds at once.
bool ChildProcess::WaitCount(const std::string& text, int n,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int count = 0;
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos) ++count;
    }
    if (count >= n) return true;
    if (eof_) return false;
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
  }
}

// Builds the path from the running executable's directory, so it doesn't depend on the current
// directory.
std::string BesideTestExecutable(const std::string& name) {
  std::string path = TavrinBoard::os::DirectoryOf(TavrinBoard::os::ExecutablePath()) +
                     TavrinBoard::os::Separator() + name;
#if defined(_WIN32)
  path += ".exe";
#endif
  return path;
}

}  // namespace dorrit_test
