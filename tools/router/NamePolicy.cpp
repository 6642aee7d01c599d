/*
 * Reads the rules that tie bus names to programs and answers whether a program may register a
 * name. Parse turns the text into a list of rules plus the `unlisted` setting, splitting pattern
 * lists and putting in the router's folder as it goes; Default does the same with the built-in
 * text. Reserved, Allows and Reason then match a name against the rules with the same
 * case-sensitive wildcard test, so the three agree on which rules list it. Program paths are
 * matched more loosely: either slash will do, and case may be ignored.
 */
#include "tools/router/NamePolicy.h"

#include <sstream>

namespace dorrit_tools {

namespace {

// This text goes through Parse like a user's own, so an edit here must keep to the same syntax.
constexpr const char* kDefault =
    "; Who may register which names at dorrit-router (read when the router starts).\n"
    ";\n"
    "; Each section but [NamePolicy] is a rule: `names` (patterns, \"|\" between\n"
    "; them, \"*\" any run of characters, \"?\" one) are reserved for the programs\n"
    "; that `programs` match (full paths; ${ROUTER_DIR} is the router's folder).\n"
    "; A name no rule lists is open to every program (unlisted = open), or\n"
    "; refused to all (unlisted = refused).\n"
    "\n"
    "[NamePolicy]\n"
    "unlisted = open\n"
    "\n"
    "; The platform: its answers and decisions are what the applications obey.\n"
    "[Platform]\n"
    "names = Business_Platform\n"
    "programs = ${ROUTER_DIR}/*\n"
    "\n"
    "; Monitors receive a copy of every package, device-password statuses included.\n"
    "[Monitors]\n"
    "names = Monitor*\n"
    "programs = ${ROUTER_DIR}/*\n";

// Folds ASCII letters alone, whatever the locale; the bytes of other UTF-8 characters stay as they
// are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string LowerText(std::string text) {
  for (char& c : text) c = Lower(c);
  return text;
}

// Empty parts are dropped: "a | | b" gives "a" and "b", and a blank value gives no pattern at all.
std::vector<std::string> SplitPatterns(const std::string& value) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t bar = value.find('|', start);
    const std::string part = Trim(value.substr(start, bar == std::string::npos ? bar : bar - start));
    if (!part.empty()) out.push_back(part);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

// ${ROUTER_DIR} replaced; false with the variable's name for any other.
bool Expand(const std::string& text, const std::string& routerDir, std::string* out,
            std::string* unknown) {
  out->clear();
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "${") == 0) {
      const size_t close = text.find('}', i);
      const std::string name = text.substr(i + 2, close == std::string::npos ? close : close - i - 2);
      if (close == std::string::npos || name != "ROUTER_DIR") {
        *unknown = text.substr(i, close == std::string::npos ? close : close - i + 1);
        return false;
      }
      *out += routerDir;
      // Goes on after the brace in the input, so the inserted folder is not searched for variables
      // itself.
      i = close + 1;
      continue;
    }
    *out += text[i++];
  }
  return true;
}


bool MatchFrom(const std::string& p, size_t pi, const std::string& t, size_t ti, bool paths,
               bool fold) {
  // Iterative with one backtrack point: "*" takes as little as it can and
  // grows on a mismatch, which is enough for patterns without classes.
  size_t star = std::string::npos, resume = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      resume = ti;
      continue;
    }
    if (pi < p.size()) {
      char a = p[pi], b = t[ti];
      if (paths) {
        if (a == '\\') a = '/';
        if (b == '\\') b = '/';
      }
      if (fold) {
        a = Lower(a);
        b = Lower(b);
      }
      if (p[pi] == '?' || a == b) {
        ++pi;
        ++ti;
        continue;
      }
    }
    // No star to grow, so the mismatch is final.
    if (star == std::string::npos) return false;
    pi = star + 1;
    ti = ++resume;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // The text is used up: what is left of the pattern may be stars, which match nothing, but no
  // other character.
  return pi == p.size();
}

// An empty list matches nothing, which is how a rule without programs shuts out every program.
bool AnyMatch(const std::vector<std::string>& patterns, const std::string& text, bool paths,
              bool fold) {
  for (const auto& p : patterns)
    if (MatchPattern(p, text, paths, fold)) return true;
  return false;
}

// Windows paths ("C:..."; a Wine program's, seen from the native side
// too) compare without case, as Windows compares them.
bool FoldProgramCase(const std::string& program) {
#if defined(_WIN32)
  (void)program;
  return true;
#else
  return program.size() >= 2 && program[1] == ':' &&
         ((program[0] >= 'A' && program[0] <= 'Z') || (program[0] >= 'a' && program[0] <= 'z'));
#endif
}

}  // namespace

bool MatchPattern(const std::string& pattern, const std::string& text, bool paths,
                  bool foldCase) {
  return MatchFrom(pattern, 0, text, 0, paths, foldCase);
}

const char* NamePolicy::DefaultText() { return kDefault; }

NamePolicy NamePolicy::Default(const std::string& routerDir) {
  NamePolicy policy;
  std::string ignored;
  Parse(kDefault, routerDir, &policy, &ignored);
  return policy;
}

// On failure `*policy` is left as it was and `*error` names the line; the result is built in
// `parsed` and moved over at the very end.
bool NamePolicy::Parse(const std::string& text, const std::string& routerDir,
                       NamePolicy* policy, std::string* error) {
  NamePolicy parsed;
  std::istringstream lines(text);
  std::string raw;
  int number = 0;
  std::string section;
  bool inRule = false;
  // Runs parallel to `parsed.rules_`: the header line of each rule, for errors found after the
  // last line is read.
  std::vector<int> ruleLines;
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(lines, raw)) {
    ++number;
    // A UTF-8 byte order mark would otherwise stick to the first line and hide its "[" or ";".
    if (number == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
    const std::string line = Trim(raw);
    // Comments take whole lines; a ";" after a value belongs to the value.
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']' || line.size() < 3) return fail("a section header is [NAME]");
      section = Trim(line.substr(1, line.size() - 2));
      // [NamePolicy] is recognised in any case and may come again, while rule labels are compared
      // exactly and may not repeat.
      inRule = LowerText(section) != "namepolicy";
      if (inRule) {
        for (const auto& rule : parsed.rules_)
          if (rule.label == section) return fail("the rule [" + section + "] comes twice");
        parsed.rules_.push_back(NameRule{section, {}, {}});
        ruleLines.push_back(number);
      }
      continue;
    }
    // Splits at the first "=", so a pattern may contain others.
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return fail("expected KEY = VALUE, a [SECTION] or a comment");
    const std::string key = LowerText(Trim(line.substr(0, equals)));
    const std::string value = Trim(line.substr(equals + 1));
    if (section.empty()) return fail("\"" + key + "\" before any [SECTION]");
    if (!inRule) {
      if (key != "unlisted") return fail("[NamePolicy] has only \"unlisted\", not \"" + key + "\"");
      const std::string v = LowerText(value);
      if (v != "open" && v != "refused") return fail("unlisted is open or refused, not \"" + value + "\"");
      parsed.unlistedOpen_ = v == "open";
      continue;
    }
    // There is a last rule here, because `inRule` becomes true only where one is added.
    NameRule& rule = parsed.rules_.back();
    if (key == "names") {
      // Adds to the list, so a second `names` line extends the first instead of replacing it.
      for (const auto& p : SplitPatterns(value)) rule.names.push_back(p);
    } else if (key == "programs") {
      for (const auto& p : SplitPatterns(value)) {
        std::string expanded, unknown;
        if (!Expand(p, routerDir, &expanded, &unknown))
          return fail("unknown variable " + unknown + " (only ${ROUTER_DIR})");
        rule.programs.push_back(expanded);
      }
    } else {
      return fail("a rule has \"names\" and \"programs\", not \"" + key + "\"");
    }
  }
  for (size_t i = 0; i < parsed.rules_.size(); ++i) {
    if (parsed.rules_[i].names.empty()) {
      // Points the message back at the rule's header, since `fail` reads `number` when it is
      // called.
      number = ruleLines[i];
      return fail("the rule [" + parsed.rules_[i].label + "] names no names");
    }
  }
  *policy = std::move(parsed);
  return true;
}

// False means that Allows says yes for this name whatever the program, so the program need not be
// known.
bool NamePolicy::Reserved(const std::string& name) const {
  if (!unlistedOpen_) return true;
  for (const auto& rule : rules_)
    if (AnyMatch(rule.names, name, false, false)) return true;
  return false;
}

// Rules that list the same name add up: one whose programs match is enough, in whatever order they
// stand. A listed name that finds no such rule is refused even when unlisted names are open, and
// an empty program matches no rule, not even "*".
bool NamePolicy::Allows(const std::string& name, const std::string& program) const {
  bool listed = false;
  for (const auto& rule : rules_) {
    if (!AnyMatch(rule.names, name, false, false)) continue;
    listed = true;
    if (!program.empty() && AnyMatch(rule.programs, program, true, FoldProgramCase(program)))
      return true;
  }
  return !listed && unlistedOpen_;
}

std::string NamePolicy::Reason(const std::string& name) const {
  std::string out;
  for (const auto& rule : rules_) {
    if (!AnyMatch(rule.names, name, false, false)) continue;
    std::string programs;
    for (const auto& p : rule.programs) programs += (programs.empty() ? "" : "|") + p;
    out += (out.empty() ? "reserved by [" : ", [") + rule.label + "] for " +
           (programs.empty() ? std::string("no program") : programs);
  }
  if (out.empty()) out = unlistedOpen_ ? "open" : "names no rule lists are refused";
  return out;
}

}  // namespace dorrit_tools
