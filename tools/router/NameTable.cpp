/*
 * Keeps three maps in step: each connection's entry, the holder of each name, and a stack of
 * earlier holders per name. Register vacates the caller's old name, displaces the present holder,
 * records the claim, then passes the old name on. Remove erases the entry before passing its name
 * on. Both rely on GiveBack, which does nothing while names_ still lists the name.
 */
#include "tools/router/NameTable.h"

#include <algorithm>

namespace dorrit_tools {

namespace {
// NameOf and LostNameOf return references, so the empty answer needs an object that outlives the
// call.
const std::string kNone;
}  // namespace

void NameTable::Open(Id id) { connections_[id]; }

// The name must not be empty: an unnamed connection would compare equal at once and be reported as
// `again`.
NameTable::Registration NameTable::Register(Id id, const std::string& name) {
  Registration result;
  Entry& entry = connections_[id];
  if (entry.name == name) {
    result.again = true;
    return result;
  }
  if (!entry.name.empty()) {
    auto own = names_.find(entry.name);
    if (own != names_.end() && own->second == id) {
      result.given = entry.name;
      names_.erase(own);
    }
  }
  auto it = names_.find(name);
  if (it != names_.end() && it->second != id) {
    const Id old = it->second;
    result.takenFrom = old;
    Entry& oldEntry = connections_[old];
    oldEntry.name.clear();
    oldEntry.lostName = name;
    auto& list = earlier_[name];
    // Holders that closed meanwhile are forgotten, and so is an older place
    // of this one, so the list stays as long as the open holders.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](Id c) { return c == old || connections_.count(c) == 0; }),
               list.end());
    list.push_back(old);
  }
  entry.name = name;
  entry.lostName.clear();
  names_[name] = id;
  // Say 1 held A and 2 took it: when 2 becomes B, A has left names_ above, so GiveBack pops 1 and
  // givenBackTo is 1.
  if (!result.given.empty()) result.givenBackTo = GiveBack(result.given);
  return result;
}

NameTable::Removal NameTable::Remove(Id id) {
  Removal result;
  auto it = connections_.find(id);
  if (it == connections_.end()) return result;
  // Copied, because erasing the entry destroys the string.
  const std::string name = it->second.name;
  connections_.erase(it);
  if (!name.empty()) {
    auto held = names_.find(name);
    if (held != names_.end() && held->second == id) {
      names_.erase(held);
      result.freed = name;
      result.givenBackTo = GiveBack(name);
    }
  }
  return result;
}

NameTable::Id NameTable::GiveBack(const std::string& name) {
  if (names_.count(name) != 0) return 0;
  auto it = earlier_.find(name);
  if (it == earlier_.end()) return 0;
  auto& list = it->second;
  Id given = 0;
  while (!list.empty()) {
    const Id c = list.back();
    // Popped whether it qualifies or not: a holder that closed or took another name loses this
    // place for good.
    list.pop_back();
    auto entry = connections_.find(c);
    // Only a connection still open, without a name, waiting for this one.
    if (entry != connections_.end() && entry->second.name.empty() &&
        entry->second.lostName == name) {
      entry->second.name = name;
      entry->second.lostName.clear();
      names_[name] = c;
      given = c;
      break;
    }
  }
  if (list.empty()) earlier_.erase(it);
  return given;
}

NameTable::Id NameTable::Find(const std::string& name) const {
  auto it = names_.find(name);
  return it == names_.end() ? 0 : it->second;
}

const std::string& NameTable::NameOf(Id id) const {
  auto it = connections_.find(id);
  return it == connections_.end() ? kNone : it->second.name;
}

const std::string& NameTable::LostNameOf(Id id) const {
  auto it = connections_.find(id);
  return it == connections_.end() ? kNone : it->second.lostName;
}

}  // namespace dorrit_tools
