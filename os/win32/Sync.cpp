/*
 * Implements an exclusive lock, a shared lock and a condition variable by handing the address of
 * each object's own storage to Windows, so a lock must be released in the mode it was taken and
 * never taken again by its holder.
 */
#include "os/Sync.h"

#include <windows.h>

namespace TavrinBoard::os {

// The casts below check nothing, so the build stops here if a Windows type is not one pointer in
// size.
static_assert(sizeof(SRWLOCK) == sizeof(void*), "SRWLOCK is one pointer");
static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void*), "CONDITION_VARIABLE is one pointer");

namespace {

SRWLOCK* Srw(void* p) { return static_cast<SRWLOCK*>(p); }

}  // namespace

void YieldProcessorStep() { YieldProcessor(); }

void Mutex::lock() { AcquireSRWLockExclusive(Srw(&srw_)); }
bool Mutex::try_lock() { return TryAcquireSRWLockExclusive(Srw(&srw_)) != 0; }
void Mutex::unlock() { ReleaseSRWLockExclusive(Srw(&srw_)); }

void SharedMutex::lock() { AcquireSRWLockExclusive(Srw(&srw_)); }
bool SharedMutex::try_lock() { return TryAcquireSRWLockExclusive(Srw(&srw_)) != 0; }
void SharedMutex::unlock() { ReleaseSRWLockExclusive(Srw(&srw_)); }
void SharedMutex::lock_shared() { AcquireSRWLockShared(Srw(&srw_)); }
bool SharedMutex::try_lock_shared() { return TryAcquireSRWLockShared(Srw(&srw_)) != 0; }
void SharedMutex::unlock_shared() { ReleaseSRWLockShared(Srw(&srw_)); }

void CondVar::notify_one() { WakeConditionVariable(static_cast<CONDITION_VARIABLE*>(static_cast<void*>(&cv_))); }
void CondVar::notify_all() { WakeAllConditionVariable(static_cast<CONDITION_VARIABLE*>(static_cast<void*>(&cv_))); }

// The caller must already hold the lock. Windows releases it for the sleep and takes it back
// before returning; the final 0 means exclusive mode, matching Mutex::lock.
void CondVar::WaitMs(std::unique_lock<Mutex>& lock, unsigned long ms) {
  // A timeout or a spurious wake both return here; the caller checks.
  SleepConditionVariableSRW(static_cast<CONDITION_VARIABLE*>(static_cast<void*>(&cv_)),
                            Srw(lock.mutex()->Native()), ms == kForever ? INFINITE : ms, 0);
}

}  // namespace TavrinBoard::os
