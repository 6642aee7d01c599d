// JSON text to a value for test expectations; bad JSON fails the test.
#pragma once

#include "wire/Json.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

namespace dorrit_test {

inline Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  std::string error;
  if (!TavrinBoard::wire::ParseJson(text, &value, &error)) {
    ADD_FAILURE() << "bad JSON in test: " << text << ": " << error;
  }
  return value;
}

}  // namespace dorrit_test
