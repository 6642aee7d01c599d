// The routing members of a package read straight from its text, without
// building a JSON tree: what a router needs for every frame it forwards.
// Pure functions; any thread.
#pragma once

#include <string>

namespace TavrinBoard::wire {

// The top-level string members a router looks at; "" when a member is
// missing or is no string (as StringMember reads them).
struct RouteFields {
  std::string sender;
  std::string receiver;
  std::string reqType;
  std::string msgType;
  std::string sequence;
};

// True when text is certainly one JSON object that ParseJson reads as an
// object, and *out then holds its routing members (a repeated member counts
// by its last occurrence, as the reader keeps it). False when the scan is
// unsure: anything outside plain JSON (comments, a byte order mark, text
// after the object, raw control characters, surrogate escapes, very long or
// large numbers, deep nesting) and anything that is no object. A false says
// nothing about the text: the caller then parses it in full.
bool ScanRouteFields(const std::string& text, RouteFields* out);

}  // namespace TavrinBoard::wire
