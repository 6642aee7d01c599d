// A small stack over a doubly linked list: the front of the list is the top.
// The platform keeps the applications brought forward in one of these; the
// same entry may stand in it several times. Not thread-safe: the platform uses
// it on the processing thread only.
#pragma once

#include <cstddef>
#include <list>
#include <string>

template <typename T>
class StackT {
 public:
  StackT() = default;
  virtual ~StackT() = default;

  size_t Size() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }

  // Inserts a copy of item on top.
  void Push(const T& item) { items_.push_front(item); }
  // Removes the top entry; nothing when empty.
  void Pop() {
    if (!items_.empty()) items_.pop_front();
  }
  // Copy of the top entry; a default value when empty (callers test the size first).
  T Top() const { return items_.empty() ? T() : items_.front(); }
  // Removes the bottom (oldest) entry; nothing when empty.
  void DropBottom() {
    if (!items_.empty()) items_.pop_back();
  }
  // Removes the first entry equal to item, searching from the top down; only
  // that one. False when there was none.
  bool Remove(const T& item) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (*it == item) {
        items_.erase(it);
        return true;
      }
    }
    return false;
  }
  void Clear() { items_.clear(); }

  // Entries from top to bottom (for inspection).
  const std::list<T>& Items() const { return items_; }

  // All entries from top to bottom joined with separator, for the log
  // (for string entries).
  std::string Join(const char* separator = "|") const {
    std::string text;
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it != items_.begin()) text += separator;
      text += *it;
    }
    return text;
  }

 private:
  std::list<T> items_;
};
