// A lock and a condition variable for the queues that hand requests from
// thread to thread. On POSIX they are the standard ones. On Windows they are
// the system's slim reader/writer lock and condition variable (Windows
// Vista and later): a wait and a wake there need no kernel object per call,
// while the standard ones of the MinGW runtime wait on semaphores, which
// under Wine costs a server round trip for every wait and every wake.
//
// Contract (both): Mutex is a non-recursive lock usable with std::lock_guard
// and std::unique_lock; lock blocks, try_lock does not, unlock only by the
// holder. CondVar's waits release the held lock while they block and hold
// it again on return; they may wake spuriously, so the forms with a
// predicate are the ones to use. wait_for returns the predicate's value at
// the end (false: the time passed without it). notify_one and notify_all
// never block and may be called without holding the lock. Any thread.
// Neither may be copied or moved; destroy them only when no thread waits.
//
// SharedMutex is a reader/writer lock usable with std::shared_lock (readers,
// any number at once) and std::unique_lock / std::lock_guard (one writer,
// no reader): lock and lock_shared block, the try_ forms do not, unlock and
// unlock_shared only by a holder of that kind; not recursive in either mode.
// On POSIX it is std::shared_mutex; on Windows the slim reader/writer lock in
// both modes (the MinGW runtime's std::shared_mutex rests on its own
// reader/writer lock emulation, which was seen letting a reader in beside a
// writer). Any thread.
#pragma once

#include <chrono>
#include <mutex>

#if !defined(_WIN32)
#include <condition_variable>
#include <shared_mutex>
#endif

namespace TavrinBoard::os {

#if defined(_WIN32)

// YieldProcessor, without windows.h in this header.
void YieldProcessorStep();

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock();
  bool try_lock();
  void unlock();
  void* Native() { return &srw_; }

 private:
  void* srw_ = nullptr;  // SRWLOCK: one pointer, zero when unlocked
};

class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;
  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  void* srw_ = nullptr;  // SRWLOCK: one pointer, zero when unlocked
};

class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;
  void notify_one();
  void notify_all();

  template <class Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate ready) {
    while (!ready()) WaitMs(lock, kForever);
  }

  template <class Rep, class Period, class Predicate>
  bool wait_for(std::unique_lock<Mutex>& lock, const std::chrono::duration<Rep, Period>& time,
                Predicate ready) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(time);
    while (!ready()) {
      const Clock::time_point now = Clock::now();
      if (now >= deadline) return ready();
      // Rounded up, so a wait never ends before its time.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                        std::chrono::milliseconds(1);
      WaitMs(lock, static_cast<unsigned long>(left.count()));
    }
    return true;
  }

 private:
  static constexpr unsigned long kForever = 0xFFFFFFFFul;
  // One wait of at most ms milliseconds (kForever: no limit).
  void WaitMs(std::unique_lock<Mutex>& lock, unsigned long ms);
  void* cv_ = nullptr;  // CONDITION_VARIABLE: one pointer, zero-initialised
};

// One step of a busy wait: tells the processor that the thread spins (the
// pause instruction, YieldProcessor on Windows), so the core's sibling and
// the memory system are not starved. Never blocks, never enters the kernel.
inline void CpuRelax() { YieldProcessorStep(); }

#else

using Mutex = std::mutex;
using SharedMutex = std::shared_mutex;
using CondVar = std::condition_variable;

inline void CpuRelax() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

#endif

}  // namespace TavrinBoard::os
