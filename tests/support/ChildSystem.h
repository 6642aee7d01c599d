// The system part of ChildProcess: starting, reading, writing, signalling,
// and waiting for the exit. One definition per system, side by side in
// posix/ and win32/. AwaitExit blocks on the waiter thread without
// collecting the exit; Collect then takes the code under ChildProcess's
// lock, so Terminate and Kill never signal a process that has already been
// collected.
#pragma once

#include "support/ChildProcess.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dorrit_test {

class ChildSystem {
 public:
  static std::unique_ptr<ChildSystem> Create();
  virtual ~ChildSystem() = default;

  // Starts program with args and env (see ChildProcess::Start); its standard
  // error goes to the output pipe when mergeStderr.
  virtual bool Spawn(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     bool mergeStderr) = 0;
  // Bytes read into buf; 0 at the end of the output. Blocks.
  virtual size_t Read(char* buf, size_t size) = 0;
  virtual bool Write(const std::string& text) = 0;
  virtual void CloseInput() = 0;
  virtual void Terminate() = 0;
  virtual void Kill() = 0;
  virtual void AwaitExit() = 0;
  virtual int Collect() = 0;
  // The child's process id (0 before Spawn).
  virtual long Id() const = 0;
  // After Collect: true when the system wrote a core dump of the child.
  virtual bool DumpedCore() const { return false; }
  // Lets children started from now on leave a core dump where the system
  // puts them (POSIX: the core size limit raised to its hard limit).
  static void AllowCoreDumps();
  // Ends whatever the child left running (its job on Windows).
  virtual void EndJob() = 0;
  virtual void Close() = 0;

  bool started = false;
};

}  // namespace dorrit_test
