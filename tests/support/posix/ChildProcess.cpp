// The child process on POSIX: pipes and posix_spawn with a replaced
// environment; the exit is awaited without collecting it (waitid WNOWAIT).
#include "support/ChildSystem.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace dorrit_test {

namespace {

// Spawn comes first: pid and both pipe ends are -1 until it succeeds, and the signals and waits
// use pid as it is. After that, AwaitExit may precede Collect, which takes the exit status for
// good.
class PosixChild final : public ChildSystem {
 public:
  bool Spawn(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env,
             bool mergeStderr) override {
    int out[2];
    // Close-on-exec keeps the test's own pipe ends out of the child. A child holding a copy of
    // in[1] would never see its input end. The dup2 copies below lose the flag and stay open.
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
    // An ignored signal stays ignored across exec, so SIGPIPE has to be reset explicitly.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Without merging, the child writes to the test's own stderr.
    if (mergeStderr) posix_spawn_file_actions_adddup2(&actions, out[1], 2);

    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argStore is complete, since growing it could move the strings.
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    // This process's environment with the given settings replaced.
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
      const std::string var = *e;
      bool replaced = false;
      // The "=" is part of the comparison, so only the whole name matches: for LOG, four
      // characters are compared, and LOGS=1 is kept.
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
    // The child has its own copies now. If this process kept out[1], Read would never reach the
    // end of the output; if it kept in[0], Write would not fail once the child has gone.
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
  size_t Read(char* buf, size_t size) override {
    for (;;) {
      const ssize_t n = read(readEnd, buf, size);
      if (n < 0 && errno == EINTR) continue;
      // A read error is reported like the end of the output.
      return n > 0 ? static_cast<size_t>(n) : 0;
    }
  }

  bool Write(const std::string& text) override {
    if (inputEnd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(inputEnd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      // A pipe may take only part of the text: if 60 of 100 bytes go through, the next round
      // writes the remaining 40.
      done += static_cast<size_t>(n);
    }
    return true;
  }

  void CloseInput() override {
    if (inputEnd >= 0) close(inputEnd);
    // Makes a second call harmless and later Writes return false.
    inputEnd = -1;
  }

  void Terminate() override { kill(pid, SIGTERM); }
  void Kill() override { kill(pid, SIGKILL); }

  // Leaves the ended child uncollected, so its pid stays reserved.
  void AwaitExit() override {
    siginfo_t info{};
    // Only an interrupted wait is repeated. WNOWAIT leaves the status for Collect to fetch.
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
  }

  int Collect() override {
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // A second Collect ends here, as the child has already been reaped.
    if (r != pid) return -1;
    dumpedCore = WIFSIGNALED(status) && WCOREDUMP(status);
    // A signal death maps to 128 plus the signal number, as shells do: SIGTERM (15) gives 143 and
    // SIGKILL (9) gives 137, the same codes the Windows child uses.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  long Id() const override { return static_cast<long>(pid); }
  bool DumpedCore() const override { return dumpedCore; }

  void EndJob() override {}

  // Releases only the pipes; reaping the child is left to Collect.
  void Close() override {
    CloseInput();
    if (readEnd >= 0) close(readEnd);
    readEnd = -1;
  }

 private:
  pid_t pid = -1;
  int readEnd = -1;
  int inputEnd = -1;
  bool dumpedCore = false;
};

}  // namespace

void ChildSystem::AllowCoreDumps() {
  // Inherited by every child spawned afterwards.
  rlimit limit{};
  if (getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
    // A process may raise its soft limit up to the hard one without privileges.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_CORE, &limit);
  }
}

std::unique_ptr<ChildSystem> ChildSystem::Create() { return std::make_unique<PosixChild>(); }

}  // namespace dorrit_test
