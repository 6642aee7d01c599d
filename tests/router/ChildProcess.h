// A child process for tests: started with its standard output captured line
// by line and its standard input on a pipe from the test, waited on with a
// time limit, stopped with SIGTERM (POSIX) or TerminateProcess (Windows).
// Its standard error is the test's. On Windows the child is in a job that
// ends with the test process, so a failing test leaves no child behind.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dorrit_test {

class ChildProcess {
 public:
  ChildProcess();
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts program with args (program is not repeated in args); extra
  // environment entries "NAME=value" are added to the inherited ones.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {});

  // Lines written so far (without line ends).
  std::vector<std::string> Lines() const;
  // Waits until a line containing text has been written (the first such
  // line is returned in *line when given); false at timeout or end of output.
  bool WaitLine(const std::string& text, std::string* line = nullptr,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Number of lines containing text.
  int Count(const std::string& text) const;
  // Waits until at least n lines contain text.
  bool WaitCount(const std::string& text, int n,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // Writes text to the child's standard input.
  bool WriteInput(const std::string& text);
  // Closes the child's standard input (it reads end of file).
  void CloseInput();

  // Asks the child to stop (SIGTERM; on Windows it is terminated).
  void Terminate();
  // Waits for the exit; true with its code in *code, false at timeout.
  bool Wait(int* code, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool Running() const;

 private:
  struct Impl;
  void ReadLoop();
  std::unique_ptr<Impl> impl_;
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool eof_ = false;
};

// path of a program that lives beside the running test executable, with
// ".exe" added on Windows.
std::string BesideTestExecutable(const std::string& name);

}  // namespace dorrit_test
