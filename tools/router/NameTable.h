// The router's names: which connection holds which name, and who held a
// name before its holder took it. Connections are the router's numbers for
// them (1, 2, ...); 0 is "none". Pure bookkeeping, no I/O; one thread.
//
// A registration names its connection. A connection that renames itself
// gives its old name up. A name registered by another connection is taken
// over: the old holder stays open but unnamed, remembering the name it lost,
// and is queued as an earlier holder of that name. When a name is freed (its
// holder closes or renames itself) it goes back to the latest earlier holder
// that is still open, still unnamed and still waiting for that very name.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace dorrit_tools {

class NameTable {
 public:
  using Id = int;

  // What one registration did.
  struct Registration {
    bool again = false;   // the connection already held the name: nothing changed
    Id takenFrom = 0;     // the connection that lost the name to it
    std::string given;    // the name it gave up by renaming itself
    Id givenBackTo = 0;   // who got `given` back (0: nobody)
  };
  // What closing one connection freed.
  struct Removal {
    std::string freed;    // the name it held ("" when none)
    Id givenBackTo = 0;   // who got it back (0: nobody)
  };

  // A new connection, unnamed.
  void Open(Id id);
  // Names id `name` (not empty), as described above.
  Registration Register(Id id, const std::string& name);
  // id is gone: its name is freed and given back where it may go.
  Removal Remove(Id id);

  // The connection holding name, or 0.
  Id Find(const std::string& name) const;
  // The name id holds ("" when unnamed or unknown).
  const std::string& NameOf(Id id) const;
  // The name taken from id while it has none ("" otherwise).
  const std::string& LostNameOf(Id id) const;
  // Every held name with its connection, ordered by name.
  const std::map<std::string, Id>& Names() const { return names_; }
  // Open connections, named or not.
  size_t Connections() const { return connections_.size(); }

 private:
  struct Entry {
    std::string name;      // held now
    std::string lostName;  // taken from it while it has none
  };

  // Gives a freed name to its latest earlier holder still waiting for it.
  Id GiveBack(const std::string& name);

  std::map<Id, Entry> connections_;
  std::map<std::string, Id> names_;
  // Per name, the connections that held it before its holder, latest last.
  std::map<std::string, std::vector<Id>> earlier_;
};

}  // namespace dorrit_tools
