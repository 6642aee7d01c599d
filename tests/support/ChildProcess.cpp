/*
 * Runs a child program with two threads at its side: ReadLoop turns the bytes of its output pipe
 * into text and lines, and ExitLoop waits for its end and stores the code. Both publish their
 * results under mutex_ and then notify cv_, on which the waiting methods sleep with a time limit.
 * outputDone_ and exited_ are separate events that may come in either order, so Wait looks for
 * both. The system calls go through impl_, which has to outlive both threads.
 */
#include "support/ChildProcess.h"

#include "os/Path.h"
#include "support/ChildSystem.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace dorrit_test {

namespace {
// How long Wait waits, after the exit, for the end of the output.
constexpr std::chrono::seconds kOutputBound(20);

const char* const kSanitizerOptions[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"};

// Where the sanitizer reports of children are kept: DORRIT_CHILD_REPORTS, or
// child-reports beside the test executable; created on first use.
std::string ReportDir() {
  // An empty variable counts as unset. A failure to create the folder stays in ec, and the path is
  // returned all the same.
  const char* set = std::getenv("DORRIT_CHILD_REPORTS");
  std::string dir = set && *set ? set
                                : TavrinBoard::os::DirectoryOf(TavrinBoard::os::ExecutablePath()) +
                                      TavrinBoard::os::Separator() + "child-reports";
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::u8path(dir), ec);
  return dir;
}

// Cuts at the last separator of either kind, so "out/bin\tool" gives "tool"; a path without one
// comes back whole.
std::string BaseName(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

ChildProcess::ChildProcess(Stderr stderrMode)
    : stderrMode_(stderrMode), impl_(ChildSystem::Create()) {}

// The order matters: a held reader is released first, or its join would never return. The waiter
// is joined after Kill, EndJob then ends what else may hold the pipe, and Close comes last because
// both threads use impl_.
ChildProcess::~ChildProcess() {
  HoldOutput(false);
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
  // Only a successful Spawn sets started, so a failed Start may be tried again, while a second one
  // after success is refused.
  if (impl_->started) return false;
  // A sanitizer report of the child goes to a file of its own (the name
  // gets the child's process id), kept after the test and shown when the
  // child ends; the options the test runs with are kept.
  program_ = program;
  reportBase_ = ReportDir() + TavrinBoard::os::Separator() + BaseName(program);
  std::vector<std::pair<std::string, std::string>> fullEnv = env;
  for (const char* name : kSanitizerOptions) {
    bool given = false;
    for (const auto& e : env) given |= e.first == name;
    // A variable the caller passes in env goes through untouched, without a log_path added.
    // Otherwise an inherited "a=1" becomes "a=1:log_path=<reportBase_>".
    if (given) continue;
    const char* inherited = std::getenv(name);
    std::string value = inherited && *inherited ? std::string(inherited) + ":" : std::string();
    fullEnv.emplace_back(name, value + "log_path=" + reportBase_);
  }
  ChildSystem::AllowCoreDumps();
  if (!impl_->Spawn(program, args, fullEnv, stderrMode_ == Stderr::kMerge)) return false;
  impl_->started = true;
  reader_ = std::thread(&ChildProcess::ReadLoop, this);
  waiter_ = std::thread(&ChildProcess::ExitLoop, this);
  return true;
}

// The caller holds mutex_. partial_ carries an unfinished line from one read to the next: "ab\r"
// followed by "\ncd" gives the line "ab" and leaves "cd" in partial_.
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

void ChildProcess::HoldOutput(bool hold) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = hold;
  }
  cv_.notify_all();
}

void ChildProcess::ReadLoop() {
  char buf[4096];
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [&] { return !held_; });
    }
    // Read blocks, so it runs without mutex_; the other methods can go on meanwhile.
    const size_t n = impl_->Read(buf, sizeof buf);
    if (n == 0) break;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      AddOutput(buf, n);
    }
    cv_.notify_all();
  }
  {
    // The unfinished last line and outputDone_ are set under one lock, so whoever sees outputDone_
    // also sees every line.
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
  const long id = impl_->Id();
  int code;
  bool core;
  {
    // exited_ changes in the same locked step as Collect, which is what Terminate and Kill check
    // before they signal. The local copies let ReportDeath run without the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    code = code_ = impl_->Collect();
    core = impl_->DumpedCore();
    exited_ = true;
  }
  cv_.notify_all();
  // This comes after the notification, so Wait may return before the report is printed; the
  // destructor's join waits for it.
  ReportDeath(id, code, core);
}

void ChildProcess::ReportDeath(long id, int code, bool core) const {
  // A report the child's sanitizer wrote, if any.
  const std::string report = reportBase_ + "." + std::to_string(id);
  std::ifstream file(std::filesystem::u8path(report), std::ios::binary);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  // A nonzero code alone prints nothing; it takes a report with text in it or a core dump.
  if (text.str().empty() && !core) return;
  std::ostringstream note;
  note << "child " << program_ << " (process " << id << ") ended with code " << code;
  if (core) note << "; the system dumped its core";
  if (!text.str().empty()) note << "; its sanitizer report, kept in " << report << ":\n" << text.str();
  std::cerr << note.str() << std::endl;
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
  // Kept across wakeups so that each line is searched once, which works because lines_ only grows.
  size_t checked = 0;  // lines already looked at
  const std::string* found = nullptr;
  cv_.wait_for(lock, timeout, [&] {
    for (; checked < lines_.size(); ++checked) {
      if (lines_[checked].find(text) != std::string::npos) {
        found = &lines_[checked];
        return true;
      }
    }
    // The end of the output also ends the wait, so the result is taken from found and not from
    // wait_for.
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
    // With n = 3 and output that ends after two matches, the wait stops early and the second test
    // of count makes the result false.
    return count >= n || outputDone_;
  }) && count >= n;
}

// Takes no lock, so the reader can store output however long the write lasts.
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
  // This wait has its own limit on top of timeout, and its result is ignored: once the child has
  // exited Wait returns true, even if the output is still open. Held output can use up the whole
  // bound.
  cv_.wait_for(lock, kOutputBound, [this] { return outputDone_; });
  if (code) *code = code_;
  return true;
}

// Stays true until ExitLoop has collected the exit, which may be shortly after the child really
// ended.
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
