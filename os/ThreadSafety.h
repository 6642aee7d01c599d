// Lock contracts the compiler checks: clang's thread-safety analysis
// (-Wthread-safety) over state marked GUARDED_BY a lock and functions marked
// REQUIRES or EXCLUDES one. The macros are empty for other compilers, so the
// annotations cost nothing in the GCC and MinGW builds.
//
// The standard library's locks carry no annotations here (libstdc++), so
// the annotated state is guarded by Lockable, a wrapper that names its
// native lock as a capability, and held through LockGuard (a scope) or
// UniqueLock (a scope that a condition variable's wait may release and take
// again: pass Native() to the wait). Both wrap the same calls as the
// standard ones: lock blocks, unlock only by the holder, any thread; nothing
// here throws beyond what the native lock throws.
#pragma once

#include <mutex>

#if defined(__clang__)
#define DORRIT_TS(x) __attribute__((x))
#else
#define DORRIT_TS(x)
#endif

#define CAPABILITY(x) DORRIT_TS(capability(x))
#define SCOPED_CAPABILITY DORRIT_TS(scoped_lockable)
#define GUARDED_BY(x) DORRIT_TS(guarded_by(x))
#define PT_GUARDED_BY(x) DORRIT_TS(pt_guarded_by(x))
#define REQUIRES(...) DORRIT_TS(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) DORRIT_TS(locks_excluded(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) DORRIT_TS(acquired_before(__VA_ARGS__))
#define ACQUIRE(...) DORRIT_TS(acquire_capability(__VA_ARGS__))
#define RELEASE(...) DORRIT_TS(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) DORRIT_TS(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) DORRIT_TS(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS DORRIT_TS(no_thread_safety_analysis)

namespace TavrinBoard::os {

// A lock the analysis knows: Native is std::mutex or os::Mutex.
template <class Native>
class CAPABILITY("mutex") Lockable {
 public:
  using native_type = Native;
  Lockable() = default;
  Lockable(const Lockable&) = delete;
  Lockable& operator=(const Lockable&) = delete;
  void lock() ACQUIRE() { native_.lock(); }
  bool try_lock() TRY_ACQUIRE(true) { return native_.try_lock(); }
  void unlock() RELEASE() { native_.unlock(); }
  // For a condition variable's wait, through UniqueLock::Native.
  Native& native() { return native_; }

 private:
  Native native_;
};

// Holds the lock for its scope.
template <class M>
class SCOPED_CAPABILITY LockGuard {
 public:
  explicit LockGuard(M& lock) ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
  ~LockGuard() RELEASE() { lock_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  M& lock_;
};

// Holds the lock for its scope unless released early; a condition
// variable's wait takes Native() and gives the lock back held.
template <class M>
class SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(M& lock) ACQUIRE(lock) : lock_(lock.native()) {}
  ~UniqueLock() RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;
  void Unlock() RELEASE() { lock_.unlock(); }
  void Lock() ACQUIRE() { lock_.lock(); }
  std::unique_lock<typename M::native_type>& Native() { return lock_; }

 private:
  std::unique_lock<typename M::native_type> lock_;
};

}  // namespace TavrinBoard::os
