// The record of one overlapped socket operation of a channel, and the
// handler its completion is dispatched to.
//
// The context's workers dequeue completions and hand each one, unread, to the
// handler named in its record; everything a completion means (the next
// receive, a reconnection, a cut frame) is the handler's business.
#pragma once

#include "os/Completion.h"

#include <cstdint>
#include <memory>

namespace TavrinBoard {

enum class IoKind : int { Idle = 0, Connect = 1, Receive = 2, Send = 3 };

struct IoContext;

// Receives the completions of the operations it started.
class CompletionHandler {
 public:
  // Called on a completion worker, once per started operation, with no
  // transport lock held; the record is the one the operation was started
  // with (its overlapped block's record). ok, bytes and error as in
  // os::Completion. Must not throw. The handler may be released by another
  // thread as soon as this returns.
  virtual void OnCompletion(IoContext* record, bool ok, uint32_t bytes, int error) = 0;

 protected:
  ~CompletionHandler() = default;
};

// A channel embeds one for its connect and receive operations; each send
// allocates its own, which owns its copy of the frame.
struct IoContext {
  IoKind kind = IoKind::Idle;
  os::Overlapped overlapped;
  uint32_t length = 0;  // the buffer of the operation
  char* buffer = nullptr;
  CompletionHandler* handler = nullptr;
  std::unique_ptr<char[]> owned;

  // Back to idle, all zero, its completions going to owner.
  void Reset(CompletionHandler* owner) {
    kind = IoKind::Idle;
    overlapped = os::Overlapped();
    overlapped.record = this;
    length = 0;
    buffer = nullptr;
    handler = owner;
    owned.reset();
  }
};

}  // namespace TavrinBoard
