// A child process for tests. Its standard input is a pipe from the test; its
// standard output (and, when asked, its standard error on the same pipe) is
// read by a thread of the test into one text and into lines. A second thread
// waits for the exit, so every wait here is on an event with a time limit.
// Without merging, the child's standard error is the test's. On Windows the
// child is in a job that ends with the test process, so a failing test leaves
// no child behind. A child's sanitizer report is written to a file kept in
// child-reports beside the test (or DORRIT_CHILD_REPORTS) and shown on the
// test's standard error when the child ends; on POSIX children may dump core
// (the core size limit is raised to its hard limit), which is noted there too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dorrit_test {

class ChildSystem;

class ChildProcess {
 public:
  enum class Stderr {
    kInherit,  // the child's standard error is the test's
    kMerge,    // written into the captured output with standard output
  };

  explicit ChildProcess(Stderr stderrMode = Stderr::kInherit);
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts program with args (program is not repeated in args) once; env
  // entries (NAME, value) replace or add to the inherited environment.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env = {});

  // Everything read so far, as written.
  std::string Output() const;
  // Lines read so far, without line ends ("\r\n" or "\n"); an unfinished
  // last line is included once the output has ended.
  std::vector<std::string> Lines() const;
  // Waits until a line containing text has been read (the first such line
  // goes to *line when given); false at timeout or end of output.
  bool WaitLine(const std::string& text, std::string* line = nullptr,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Number of lines containing text.
  int Count(const std::string& text) const;
  // Waits until at least n lines contain text; false at timeout or end of output.
  bool WaitCount(const std::string& text, int n,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // Writes text to the child's standard input; false when it cannot take it.
  bool WriteInput(const std::string& text);
  // Writes line and a line end.
  bool WriteLine(const std::string& line) { return WriteInput(line + "\n"); }
  // Closes the child's standard input (it reads end of file).
  void CloseInput();

  // Asks the child to stop: SIGTERM on POSIX; TerminateProcess with code 143
  // on Windows.
  void Terminate();
  // Ends the child: SIGKILL on POSIX; TerminateProcess with code 137 on Windows.
  void Kill();
  // Waits for the exit, then (up to 20 s more, so a grandchild that holds
  // the output open cannot hang the test) for its last output to be read.
  // True with the exit code in *code (128 + signal when a signal ended it);
  // false when the child was never started or has not ended within timeout.
  bool Wait(int* code, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Started and not yet ended.
  bool Running() const;

  // While held, the output pipe is not read (the child's output is a pipe
  // nobody reads: once it is full, the child's writes block); may be set
  // before Start. The read under way when it is set still completes. The
  // destructor lets it go.
  void HoldOutput(bool hold);

 private:
  void ReadLoop();
  void ExitLoop();
  void AddOutput(const char* data, size_t n);
  void ReportDeath(long id, int code, bool core) const;

  const Stderr stderrMode_;
  std::string program_;
  std::string reportBase_;  // sanitizer reports: reportBase_.<process id>
  std::unique_ptr<ChildSystem> impl_;  // the system part (support/ChildSystem.h)
  std::thread reader_;
  std::thread waiter_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::string output_;
  std::vector<std::string> lines_;
  std::string partial_;
  bool outputDone_ = false;  // the reader saw the end of the output pipe
  bool held_ = false;
  bool exited_ = false;
  int code_ = -1;
};

// Path of a program that lives beside the running test executable, with
// ".exe" added on Windows.
std::string BesideTestExecutable(const std::string& name);

}  // namespace dorrit_test
