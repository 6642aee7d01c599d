#include "support/ChildProcess.h"

#include "os/Path.h"
#include "support/ChildSystem.h"

namespace dorrit_test {

namespace {
// How long Wait waits, after the exit, for the end of the output.
constexpr std::chrono::seconds kOutputBound(20);
}  // namespace

ChildProcess::ChildProcess(Stderr stderrMode)
    : stderrMode_(stderrMode), impl_(ChildSystem::Create()) {}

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
