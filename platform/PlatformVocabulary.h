// The platform's bus vocabulary as arrays, from platform/PlatformVocabulary.def:
// what the tools check names against and show. Header only, so the tools
// need none of the plugin's libraries.
#pragma once

#include <cstddef>

namespace dorrit_platform {

struct VocabularyEntry {
  const char* name;
  const char* text;  // what it does or holds
};

struct RaisedEvent {
  const char* action;
  const char* receiver;
  const char* when;
};

#define PLATFORM_ACTION(action, handler, text) {action, text},
inline constexpr VocabularyEntry kPlatformActions[] = {
#include "platform/PlatformVocabulary.def"
};

#define PLATFORM_QUERY(key, text) {key, text},
inline constexpr VocabularyEntry kPlatformQueryKeys[] = {
#include "platform/PlatformVocabulary.def"
};

#define PLATFORM_STATUS(key) key,
inline constexpr const char* kPlatformStatusKeys[] = {
#include "platform/PlatformVocabulary.def"
};

#define PLATFORM_RAISES(action, receiver, when) {action, receiver, when},
inline constexpr RaisedEvent kPlatformRaisedEvents[] = {
#include "platform/PlatformVocabulary.def"
};

}  // namespace dorrit_platform
