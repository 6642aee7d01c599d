/*
 * Runs the shared machinery behind a plugin's channels: one completion engine, a fixed set of
 * worker threads, and the stop signal that sleeping threads watch. The first connected channel
 * brings the engine and workers to life; from then on each completion goes from the engine through
 * a worker to the handler in its record. Shutdown takes this apart in a strict order, because
 * workers and channels use the engine through plain pointers. The shutdown flag is shared by the
 * sleeps, the workers and new connections.
 */
#include "framework/TransContextPrivate.h"

#include "framework/TransChannelPrivate.h"
#include "framework/TransOperation.h"
#include "logging/Log.h"

#include <algorithm>
#include <chrono>

namespace TavrinBoard {

namespace {
// Upper bound for the workers to hand back the operations that closing the
// sockets aborted; they come at once on a sound system.
constexpr auto kDrainLimit = std::chrono::seconds(5);
}  // namespace

// Integer division rounds down: 3 processors give 2 workers, 5 give 2, 12 give 6. The result is
// never below 2.
int WorkerCountFor(int processors) { return processors < 4 ? 2 : processors / 2; }

TransContextPrivate::TransContextPrivate(const std::atomic<bool>* stopFlag)
    : stopFlag_(stopFlag), workerCount_(WorkerCountFor(os::ProcessorCount())) {
  int error = 0;
  netStarted_ = os::NetStartup(&error);
  if (!netStarted_) LOG_ERROR("WSAStartup() failed: %d", error);
}

TransContextPrivate::~TransContextPrivate() {
  Shutdown();
  // Comes after Shutdown, which still closes sockets, and only pairs with a startup that
  // succeeded.
  if (netStarted_) os::NetCleanup();
}

bool TransContextPrivate::Initialize(const std::string& name, RegisterMaker maker) {
  name_ = name;
  maker_ = std::move(maker);
  return true;
}

bool TransContextPrivate::Stopped() const {
  return shutdown_.load() || (stopFlag_ && stopFlag_->load());
}

// True only when the full time passed; false as soon as a stop is seen, even for a zero wait. The
// deadline is fixed up front, so early wake-ups don't lengthen the sleep: 120 ms is waited in
// slices of about 50, 50 and 20.
bool TransContextPrivate::Sleep(int milliseconds) const {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + milliseconds * 1ms;
  os::UniqueLock<Lock> lock(waitLock_);
  while (!Stopped()) {
    auto now = steady_clock::now();
    if (now >= deadline) return true;
    // The processor's flag has no wake-up of its own: look at it every 50 ms.
    waitWake_.wait_for(lock.Native(), std::min<steady_clock::duration>(deadline - now, 50ms));
  }
  return false;
}

std::string TransContextPrivate::MakeRegistration() const {
  if (!maker_) return std::string();
  try {
    return maker_(nullptr);
  } catch (...) {
    // Channels call this from their own threads and from workers, where an escaping exception
    // would end the process.
    LOG_ERROR("Registration maker threw an exception.");
    return std::string();
  }
}

bool TransContextPrivate::DoCreateIoCompletionPort() {
  LOG_TRACE_SCOPE();
  if (engine_) return TRACE_BOOL(true);
  int error = 0;
  engine_ = os::CompletionEngine::Create(&error);
  if (!engine_) {
    LOG_ERROR("CreateIoCompletionPort() failed: %d", error);
    return TRACE_BOOL(false);
  }
  // Workers use engine_ without checking it, so it must be set before the first one starts.
  for (int i = 0; i < workerCount_; ++i) {
    workers_.emplace_back([this, i] { WorkThread(i); });
  }
  return TRACE_BOOL(true);
}

bool TransContextPrivate::LoadSockFuncAddrs(os::SocketHandle socket) {
  LOG_TRACE_SCOPE();
  if (!engine_) return TRACE_BOOL(false);
  struct Entry {
    os::Extension which;
    const char* message;
  };
  static const Entry kEntries[] = {
      {os::Extension::ConnectEx, "Failed to get ConnectEx function pointer: %d"},
      {os::Extension::AcceptEx, "Failed to get AcceptEx function pointer: %d"},
      {os::Extension::GetAcceptExSockAddrs, "Failed to get GetAcceptExSockAddrs function pointer: %d"},
  };
  for (const Entry& e : kEntries) {
    // Functions already loaded are skipped, so later channels pass straight through and a retry
    // after a failure resumes at the missing one.
    if (engine_->HasExtension(e.which)) continue;
    int error = 0;
    if (!engine_->LoadExtension(socket, e.which, &error)) {
      LOG_ERROR(e.message, error);
      return TRACE_BOOL(false);
    }
  }
  return TRACE_BOOL(true);
}

void TransContextPrivate::WorkThread(int index) {
  LOG_TRACE_SCOPE();
  LOG_INFO("Work Thread %d start.", index);
  // A worker leaves only at its exit message: shutdown first lets the workers
  // hand back every operation that closing the sockets aborted, so no record
  // is left behind and no completion reaches a released channel.
  for (;;) {
    os::Completion c;
    engine_->Dequeue(&c);
    if (c.key == EXIT_SIGN) {
      LOG_INFO("EXIT_SIGN == pCustomKey");
      break;
    }
    if (c.record) {
      auto* record = static_cast<IoContext*>(c.record);
      // The record and its handler may be gone once this returns, so neither is touched
      // afterwards.
      record->handler->OnCompletion(record, c.ok, c.bytes, c.error);
    } else if (!c.ok) {
      // With a failed port the exit message may never arrive, so the flag ends the loop here.
      if (shutdown_.load()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the port failed
    }
  }
  TRACE_END("Work Thread %d end.", index);
}

TransChannelPtr TransContextPrivate::ConnectChannel(const std::string& address,
                                                    const std::string& channelName) {
  LOG_TRACE_SCOPE();
  if (shutdown_.load() || !DoCreateIoCompletionPort()) {
    TRACE_END("failed");
    return nullptr;
  }
  auto channel = std::make_shared<TransChannel>(this, stopFlag_);
  TransChannelPrivate* d = channel->Private();
  d->AddName(channelName);
  // Needs the new channel's socket, and runs before Connect so that connecting finds the functions
  // loaded. On failure the channel is dropped, but the engine and workers stay for the next call.
  if (!LoadSockFuncAddrs(d->SocketHandle())) {
    TRACE_END("failed");
    return nullptr;
  }
  d->Connect(address.c_str());
  {
    os::LockGuard<Lock> lock(channelsLock_);
    channels_.push_back(channel);
  }
  TRACE_END("succeeded");
  return channel;
}

void TransContextPrivate::SetDefaultChannel(const TransChannelPtr& channel) {
  os::LockGuard<Lock> lock(channelsLock_);
  defaultChannel_ = channel;
}

TransChannelPtr TransContextPrivate::GetDefaultChannel() const {
  os::LockGuard<Lock> lock(channelsLock_);
  return defaultChannel_.lock();
}

int TransContextPrivate::OutstandingOperations() const {
  os::LockGuard<Lock> lock(channelsLock_);
  int n = 0;
  for (const auto& channel : channels_) n += channel->Private()->Outstanding();
  return n;
}

void TransContextPrivate::OperationsDrained() {
  // Taking the lock keeps this wake-up from falling between the waiter's check of the count and
  // its sleep.
  os::LockGuard<Lock> lock(drainLock_);
  drained_.notify_all();
}

void TransContextPrivate::Shutdown() {
  if (shutdownDone_) return;
  shutdownDone_ = true;
  LOG_TRACE_SCOPE();
  {
    // Set under the lock Sleep holds while testing the flag, so a sleeper can't miss the
    // notification.
    os::LockGuard<Lock> lock(waitLock_);
    shutdown_.store(true);
  }
  waitWake_.notify_all();

  std::vector<TransChannelPtr> channels;
  {
    os::LockGuard<Lock> lock(channelsLock_);
    // Works on a copy, so channelsLock_ is free while threads are joined and sockets closed.
    channels = channels_;
  }
  for (const auto& channel : channels) channel->Private()->JoinConnectionThreads();
  for (const auto& channel : channels) channel->Private()->Close();

  if (engine_) {
    {
      os::UniqueLock<Lock> lock(drainLock_);
      // The predicate takes channelsLock_ while drainLock_ is held; code holding channelsLock_
      // must therefore never take drainLock_.
      if (!drained_.wait_for(lock.Native(), kDrainLimit, [this] { return OutstandingOperations() == 0; })) {
        LOG_WARN("%d socket operations still outstanding at shutdown.", OutstandingOperations());
      }
    }
    // Each worker stops at the first exit message it takes, so one per worker reaches them all.
    for (size_t i = 0; i < workers_.size(); ++i) engine_->Post(EXIT_SIGN);
    for (auto& worker : workers_) worker.join();
    workers_.clear();
  }

  // A worker may have started a connection thread before it saw the flag.
  for (const auto& channel : channels) {
    channel->Private()->JoinConnectionThreads();
    channel->Private()->Detach();
  }
  {
    os::LockGuard<Lock> lock(channelsLock_);
    channels_.clear();
  }
  // This copy also owns the channels, so clearing channels_ alone would release none before the
  // engine goes.
  channels.clear();
  engine_.reset();
  TRACE_END("%s", "Shut down.");
}

}  // namespace TavrinBoard
