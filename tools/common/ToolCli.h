// What the four programs (dorrit-router, dorrit-host, dorrit-bus,
// dorrit-bridge) share on their command line: the arguments read as UTF-8 on
// every target, one style for argument errors, the version line, and a main
// that no exception leaves.
//
// Argument errors are one line on standard error, "PROGRAM: REASON (see
// PROGRAM [COMMAND] --help)", with the nearest option for a misspelt one,
// and exit status kBadArguments.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <ostream>
#include <string>

namespace dorrit_tools {

// The exit status of unusable arguments, the same for every program.
constexpr int kBadArguments = 2;

// "PROGRAM VERSION (commit C, TARGET, BUILD TYPE)", e.g.
// "dorrit-bus 1.0.0 (commit 0123abcd45, linux-x86_64, Debug)".
std::string VersionText(const std::string& program);

// The one-line reason for a parse error of `app` (without the program's
// name): CLI11's text made plain, the nearest option of the command that was
// being read for an unknown one, and where help is.
std::string ArgumentError(const CLI::App& app, const CLI::ParseError& error);

// Parses the command line into `app` from the process's arguments as UTF-8
// (os::Arguments: the wide command line on Windows; options start with '-'
// only, so a path such as /tmp/x is a value there too). Returns -1 when the
// program is to run; 0 after --help or --version, printed on standard
// output; kBadArguments after ArgumentError's line on standard error.
int ParseArguments(CLI::App& app, int argc, char** argv);

// The same from texts already UTF-8 (argv[0] first), for tests and for
// programs that read the arguments themselves.
int ParseUtf8Arguments(CLI::App& app, int argc, const char* const* argv);

// The parse alone: -1 to run, 0 after help or the version printed to `out`,
// kBadArguments with ArgumentError's text in *error (nothing printed).
int ParseInto(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
              std::string* error);

// Runs body and returns its status. An exception that would leave main is
// caught here and reported on one line ("PROGRAM: internal error: WHAT"),
// with status 2, so no program ends by std::terminate.
int GuardedMain(const char* program, const std::function<int()>& body) noexcept;

}  // namespace dorrit_tools
