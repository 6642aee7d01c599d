// What copies of a parameter share: for Parameter.cpp, and for a package,
// which keeps one inside its own block for the parameter it hands out first.
#pragma once

#include "messages/Parameter.h"
#include "wire/Json.h"
#include "wire/JsonIndex.h"

#include <json/json.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

namespace TavrinBoard {

// What copies of a parameter share. While fromText holds, text (kept alive
// by source, indexed when it is an object) is the value's content, and value
// is built from it at the first Read (under buildLock: readers on several
// threads may ask at once).
struct Parameter::Data {
  // Holds text (kept alive by keep) as the value.
  void Hold(std::shared_ptr<const void> keep, std::string_view text);
  // Back to a null value of its own.
  void Reset();

  std::shared_ptr<const void> source;
  std::string_view text;
  wire::ObjectIndex index;
  bool indexed = false;
  std::atomic<bool> fromText{false};
  std::atomic<bool> built{true};
  std::mutex buildLock;
  Json::Value value;
};

// The value of a held text, built at the first call and only once: readers
// on several threads may ask at once (built is the double-checked flag,
// lock guards the build). A text that does not read leaves value as it was.
inline const Json::Value& BuildValueOnce(std::atomic<bool>& built, std::mutex& lock,
                                         std::string_view text, Json::Value& value) {
  if (!built.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(lock);
    if (!built.load(std::memory_order_relaxed)) {
      Json::Value read;
      if (wire::ReadJsonView(text, &read)) value = std::move(read);
      built.store(true, std::memory_order_release);
    }
  }
  return value;
}

}  // namespace TavrinBoard
