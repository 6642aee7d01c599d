// What copies of a parameter share: for Parameter.cpp, and for a package,
// which keeps one inside its own block for the parameter it hands out first.
#pragma once

#include "messages/Parameter.h"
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

}  // namespace TavrinBoard
