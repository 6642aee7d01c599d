/*
 * Wraps CLI11 for programs with commands: parses the arguments, turns its exceptions into one
 * readable line with a hint, and gives main a last catch. ParseArguments converts the arguments
 * and passes them to ParseUtf8Arguments, which adds the console output around ParseInto, where the
 * parse itself happens. For a bad command line ParseInto asks ArgumentError for the text; that
 * finds the command being read and draws its suggestions from the option and command names
 * registered in the App tree.
 */
#include "tools/common/ToolCli.h"

#include "os/CommandLine.h"
#include "tools/common/Nearest.h"

#include <algorithm>
#include <iostream>
#include <sstream>

namespace dorrit_tools {

extern const char kBuildVersion[];
extern const char kBuildCommit[];
extern const char kBuildTarget[];

std::string VersionText(const std::string& program) {
  return program + " " + kBuildVersion + " (commit " + kBuildCommit + ", " + kBuildTarget + ")";
}

namespace {

// The command that was being read when parsing stopped: the deepest parsed
// subcommand, else the program itself.
const CLI::App* CommandBeingRead(const CLI::App& app) {
  // With an empty filter CLI11 returns every subcommand, not just the parsed ones, so parsed() has
  // to be tested here.
  for (const CLI::App* sub : app.get_subcommands({}))
    if (sub->parsed()) return CommandBeingRead(*sub);
  return &app;
}

// "PROGRAM" or "PROGRAM COMMAND", for the help hint.
std::string CommandPath(const CLI::App* command) {
  std::string path = command->get_name();
  for (const CLI::App* p = command->get_parent(); p; p = p->get_parent())
    path = p->get_name() + " " + path;
  return path;
}

// Every option name a user may type on `command`: its own and those of the
// commands above it that fall through.
std::vector<std::string> OptionNames(const CLI::App* command) {
  std::vector<std::string> names;
  for (const CLI::App* c = command; c; c = c->get_parent()) {
    for (const CLI::Option* o : c->get_options()) {
      // CLI11 stores names without their dashes; they are put back so that the names compare with
      // what the user typed.
      for (const auto& l : o->get_lnames()) names.push_back("--" + l);
      for (const auto& s : o->get_snames()) names.push_back("-" + s);
    }
  }
  return names;
}

std::vector<std::string> SubcommandNames(const CLI::App* command) {
  std::vector<std::string> names;
  for (const CLI::App* sub : command->get_subcommands({})) names.push_back(sub->get_name());
  return names;
}

// "; did you mean \"--param\" (of dorrit-bus event)?" for an option of
// one of the program's commands near `bare`, or "".
std::string OptionOfACommand(const std::string& bare, const CLI::App& app) {
  // Looks at the long options of the direct subcommands only, and the first command with a near
  // one wins.
  for (const CLI::App* sub : app.get_subcommands({})) {
    std::vector<std::string> own;
    for (const CLI::Option* o : sub->get_options())
      for (const auto& l : o->get_lnames()) own.push_back("--" + l);
    const std::vector<std::string> near = Nearest(bare, own, 1);
    if (!near.empty())
      return "; did you mean \"" + near.front() + "\" (of " + CommandPath(sub) + ")?";
  }
  return "";
}

// Each command already created holds its own copy of this setting, so the change has to go down
// the whole tree, and before the parse.
void NoWindowsStyle(CLI::App& app) {
  app.allow_windows_style_options(false);
  for (CLI::App* sub : app.get_subcommands({})) NoWindowsStyle(*sub);
}

}  // namespace

// Rewrites the reason in stages picked by the exception's type: leftover words first, then a value
// outside a set, then a missing command. A message that fits none of them keeps CLI11's own text,
// followed by the help hint.
std::string ArgumentError(const CLI::App& app, const CLI::ParseError& error) {
  const CLI::App* command = CommandBeingRead(app);
  std::string reason = error.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
    std::vector<std::string> extras = command->remaining();
    // Leftover words may sit with the program instead of the command, so both are asked; the first
    // word alone is reported.
    if (extras.empty()) extras = app.remaining();
    if (!extras.empty()) {
      const std::string& word = extras.front();
      if (word.size() > 1 && word[0] == '-') {
        // Cuts "--port=5" to "--port"; without a '=' find gives npos and the whole word stays.
        const std::string bare = word.substr(0, word.find('='));
        const std::vector<std::string> names = OptionNames(command);
        // A name the command knows is no typo, so the message is about its place on the line.
        if (command != &app && std::find(names.begin(), names.end(), bare) != names.end())
          reason = bare + " is an option of " + CommandPath(command) + ": give it after the command";
        else
          reason = "unknown option " + bare + DidYouMean(bare, names);
      } else {
        const std::vector<std::string> subs = SubcommandNames(command);
        // With no commands to choose from, the word is merely unexpected, and DidYouMean adds
        // nothing for an empty list.
        reason = (subs.empty() ? "unexpected argument \"" : "unknown command \"") + word + "\"" +
                 DidYouMean(word, subs);
      }
    }
  } else if (dynamic_cast<const CLI::RequiredError*>(&error)) {
    // An option the program does not know says more than what is missing:
    // "--adress x" is most likely a typo of the required "--address".
    std::vector<std::string> extras = command->remaining();
    if (extras.empty()) extras = app.remaining();
    if (!extras.empty() && extras.front().size() > 1 && extras.front()[0] == '-') {
      const std::string bare = extras.front().substr(0, extras.front().find('='));
      std::string hint = DidYouMean(bare, OptionNames(command));
      if (hint.empty() && command == &app)
        hint = OptionOfACommand(bare, app);  // "--prama": event's --param, before any command
      // Returns at once, so the missing option is not mentioned and the stages below are skipped.
      return "unknown option " + bare + hint + " (see " + CommandPath(command) + " --help)";
    }
  }
  if (dynamic_cast<const CLI::ValidationError*>(&error)) {
    // A value outside a fixed set ("NAME: VALUE not in {A,B}"): the set, and
    // the nearest of it.
    const std::string marker = " not in {";
    // The marker is sought from the end and the colon from the start, so a value holding either
    // text is still cut out whole. "--level: hgih not in {low,high}" becomes: --level: "hgih" is
    // not one of low, high; did you mean "high"?
    const size_t at = reason.rfind(marker);
    const size_t colon = reason.find(": ");
    if (at != std::string::npos && colon != std::string::npos && colon < at &&
        reason.back() == '}') {
      const std::string value = reason.substr(colon + 2, at - colon - 2);
      std::vector<std::string> members;
      // The length leaves out the closing brace, which would otherwise stick to the last member.
      std::istringstream list(reason.substr(at + marker.size(), reason.size() - at - marker.size() - 1));
      std::string member;
      std::string shown;
      while (std::getline(list, member, ','))
        if (!member.empty()) {
          members.push_back(member);
          shown += (shown.empty() ? "" : ", ") + member;
        }
      reason = reason.substr(0, colon) + ": \"" + value + "\" is not one of " + shown +
               DidYouMean(value, members);
    }
  }
  // CLI11 throws RequiredError for missing options as well as for a missing command, so the
  // message text has to tell them apart.
  if (dynamic_cast<const CLI::RequiredError*>(&error) && command == &app &&
      app.get_require_subcommand_min() > 0 && reason.find("subcommand") != std::string::npos) {
    std::string list;
    for (const std::string& n : SubcommandNames(&app)) list += (list.empty() ? "" : ", ") + n;
    reason = "a command is needed: " + list;
  }
  return reason + " (see " + CommandPath(command) + " --help)";
}

int ParseInto(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
              std::string* error) {
  NoWindowsStyle(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help and --version as exceptions with exit code 0, and exit() prints their
    // text to out.
    if (e.get_exit_code() == 0) {
      std::ostringstream ignored;
      app.exit(e, out, ignored);
      out.flush();
      return 0;
    }
    if (error) *error = ArgumentError(app, e);
    return kBadArguments;
  }
  // Negative, so it cannot be taken for an exit status; callers test for it before running.
  return -1;
}

int ParseUtf8Arguments(CLI::App& app, int argc, const char* const* argv) {
  std::string error;
  const int status = ParseInto(app, argc, argv, std::cout, &error);
  if (status > 0) std::cerr << app.get_name() << ": " << error << std::endl;
  return status;
}

int ParseArguments(CLI::App& app, int argc, char** argv) {
  TavrinBoard::os::Arguments arguments(argc, argv);
  return ParseUtf8Arguments(app, arguments.Count(), arguments.Values());
}

int GuardedMain(const char* program, const std::function<int()>& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    // The report itself can throw, and an exception leaving a noexcept function would call
    // std::terminate.
    try {
      std::cerr << program << ": internal error: " << e.what() << std::endl;
    } catch (...) {
    }
  } catch (...) {
    try {
      std::cerr << program << ": internal error" << std::endl;
    } catch (...) {
    }
  }
  return 2;
}

}  // namespace dorrit_tools
