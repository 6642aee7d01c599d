// Which programs may register which names at the router.
//
// The policy is an INI text. Every section but [NamePolicy] is a rule:
//
//   [NamePolicy]
//   unlisted = open            ; names no rule names: open (default) or refused
//
//   [Platform]
//   names    = Business_Platform
//   programs = ${ROUTER_DIR}/dorrit-host|${ROUTER_DIR}/dorrit-host.exe
//
// `names` and `programs` are patterns separated by "|": "*" stands for any
// run of characters (also across folders), "?" for one. A name that some
// rule's `names` match is reserved: only a program that the `programs` of
// such a rule match may register it (a rule without `programs` reserves its
// names for no one). Names are compared exactly; programs as full paths,
// "/" and "\" alike, and without regard to ASCII case where the file system
// folds case (Windows) or the path is a Windows path (a drive letter: a
// Windows program under Wine). `${ROUTER_DIR}` is the router's own folder;
// any other `${...}` is an error. Lines starting with ";" or "#" are
// comments; keys are read without regard to case. An unknown key, a line
// that is neither, or a rule without `names` is an error, so a misspelt
// rule never leaves a name open unnoticed.
//
// The built-in default (the one shipped as conf/NamePolicy.ini): the
// platform's name "Business_Platform" and every name beginning with
// "Monitor" (which receive a copy of every package) only for the programs in
// the router's folder; every other name open.
#pragma once

#include <string>
#include <vector>

namespace dorrit_tools {

// True when text matches pattern ("*" any run, "?" one character). With
// paths, "/" and "\" match each other; with foldCase, ASCII case is ignored.
bool MatchPattern(const std::string& pattern, const std::string& text, bool paths = false,
                  bool foldCase = false);

struct NameRule {
  std::string label;                  // the section's name
  std::vector<std::string> names;     // name patterns
  std::vector<std::string> programs;  // program patterns, ${ROUTER_DIR} replaced
};

class NamePolicy {
 public:
  // The built-in default for a router in routerDir.
  static NamePolicy Default(const std::string& routerDir);
  // The INI text of the built-in default (${ROUTER_DIR} not yet replaced).
  static const char* DefaultText();

  // Parses a policy; false with "line N: ..." in *error.
  static bool Parse(const std::string& text, const std::string& routerDir, NamePolicy* policy,
                    std::string* error);

  // Whether registering the name needs the peer's program: a rule names it,
  // or unlisted names are refused.
  bool Reserved(const std::string& name) const;
  // Whether `program` (a full path; "" when it could not be found) may
  // register `name`. Names that need no program are open to everyone.
  bool Allows(const std::string& name, const std::string& program) const;
  // Why a name needs a program, for the log: "reserved by [Platform] for
  // /opt/dorrit/bin/*" or "names no rule lists are refused".
  std::string Reason(const std::string& name) const;

  const std::vector<NameRule>& Rules() const { return rules_; }
  bool UnlistedOpen() const { return unlistedOpen_; }

 private:
  std::vector<NameRule> rules_;
  bool unlistedOpen_ = true;
};

}  // namespace dorrit_tools
