// JSON text as the bus writes and reads it, and member reads that never
// throw (a package from a peer may hold any shape). Pure functions; any
// thread.
#pragma once

#include <json/json.h>

#include <string>
#include <string_view>

namespace TavrinBoard::wire {

// One line, no spaces, keys in byte order, non-ASCII as \u escapes; "null"
// when the writer fails.
std::string CompactJson(const Json::Value& value);
// CompactJson(value) appended to *out.
void AppendCompactJson(const Json::Value& value, std::string* out);
// The compact text of a JSON string with the bytes [begin, end), appended.
void AppendJsonString(const char* begin, const char* end, std::string* out);
// Two-space indentation, for people.
std::string IndentedJson(const Json::Value& value);

// Reads text into *out (comments are not collected). On failure, including a
// text cut short or nested beyond the reader's depth limit, *out is null and
// *errors holds the reader's report, which spans lines. Never throws.
bool ParseJsonText(const std::string& text, Json::Value* out, std::string* errors);
// Reads a text held elsewhere (a package's canonical text, most often) as
// ParseJsonText does, without copying it: the plain reader first, JsonCpp's
// reader only for what that leaves. False, *out null, when neither reads it.
// Never throws.
bool ReadJsonView(std::string_view text, Json::Value* out);
// Reads text; *out is changed only on success. On failure *error (when not
// null) holds the reader's report as one line. Never throws.
bool ParseJson(const std::string& text, Json::Value* out, std::string* error);
// The tokenizer's reading of a plain text (wire/JsonTokens.h): true, with
// *out holding the value JsonCpp's reader reads from text, when the text is
// within what it reads; false (out unchanged) when it leaves the text to
// JsonCpp's reader. Never throws but for lack of memory.
bool ReadPlainJson(const char* begin, const char* end, Json::Value* out);
// An integer token [begin, end) of up to 18 digits, as JsonCpp reads it;
// false for longer ones and for -0.
bool ReadJsonInteger(const char* begin, const char* end, Json::LargestInt* out);
// The reader's report ("* Line 1, Column 2\n  Missing ...") as one line.
std::string OneLineReport(const std::string& report);

// The text of a value: strings as they are, numbers in decimal, booleans as
// "true"/"false"; "" for null, objects, arrays and anything unconvertible.
std::string AsText(const Json::Value& value);

// The static text of a package's member name ("Sender", "Parameter", ... the
// twelve members every package may have) equal to the bytes [begin, end),
// or null for any other name. A member added under that text is kept
// without a copy of its name (Json::StaticString), so the texts live as
// long as the program or library that holds them.
const char* PackageKey(const char* begin, const char* end);
// The member of object (null or an object) named [begin, end), added as a
// null member when missing; a package member's name is not copied.
Json::Value& MemberSlot(Json::Value& object, const char* begin, const char* end);

// The member key of object, or a null value when object is no object or has
// no such member. Nothing is inserted.
const Json::Value& Member(const Json::Value& object, const char* key);
// AsText of the member key.
std::string Text(const Json::Value& object, const char* key);
// The member key when it is a string, else "" (numbers do not count).
std::string StringMember(const Json::Value& object, const char* key);
// The member key as a flag: a boolean, or a number other than 0; else false.
bool Flag(const Json::Value& object, const char* key);

}  // namespace TavrinBoard::wire
