// The top-level members of an object text, found by the tokenizer and kept
// as places in the text (no copies), for a package that answers its reads
// from the text it was received as. Pure functions; any thread.
#pragma once

#include "wire/JsonTokens.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace TavrinBoard::wire {

// Objects with more members than this are not indexed.
constexpr size_t kMaxIndexedMembers = 16;

// Longer texts are not indexed.
constexpr size_t kMaxIndexedText = 0xFFFF;

// One member: its name's bytes (between the quotes) and its value's text, as
// offsets into the indexed text.
struct IndexedMember {
  uint16_t keyBegin;
  uint16_t keyLength;
  uint16_t valueBegin;
  uint16_t valueLength;
  JsonToken::Kind kind;  // the value's first token (kBeginObject for an object)
};

struct ObjectIndex {
  size_t count = 0;
  IndexedMember members[kMaxIndexedMembers];

  // The member named key, or null.
  const IndexedMember* Find(std::string_view text, std::string_view key) const;
};

// True when text is canonical: exactly the text CompactJson writes for the
// value JsonCpp's reader (and ReadPlainJson) reads from it. That is: no white
// space, the members of every object in strictly ascending byte order of
// their names, strings and names of printable ASCII without escapes, quote
// or backslash, integers of up to 18 digits (no -0), true, false and null.
bool IsCanonicalJson(std::string_view text);

// True when text is canonical (as above), is an object of at most
// kMaxIndexedText bytes and has at most kMaxIndexedMembers members; *index then holds them in text order (which
// is their byte order).
bool IndexCanonicalObject(std::string_view text, ObjectIndex* index);

// The text form of a canonical value's text, as wire::AsText gives it for
// the value read from it: a string's bytes, an integer's digits, "true" or
// "false"; empty for null, objects and arrays.
std::string_view CanonicalAsText(std::string_view value, JsonToken::Kind kind);

}  // namespace TavrinBoard::wire
