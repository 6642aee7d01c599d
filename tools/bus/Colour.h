// Colour for people at a terminal: "ok" in green, "FAIL" and failure
// answers in red. Only where the stream shows colour, and never when
// NO_COLOR is set to a non-empty value (no-color.org); pipes and files get
// plain text.
#pragma once

#include "os/Environment.h"
#include "os/Terminal.h"

#include <string>

namespace dorrit_bus {

class Palette {
 public:
  Palette() = default;
  explicit Palette(bool on) : on_(on) {}
  // The palette of a standard stream, as the terminal and NO_COLOR say.
  static Palette For(TavrinBoard::os::StdStream stream) {
    const std::string noColor = TavrinBoard::os::EnvironmentValue("NO_COLOR");
    return Palette(Wanted(noColor.c_str(), TavrinBoard::os::ShowsColour(stream)));
  }
  // Colour is wanted on a stream that shows it, unless NO_COLOR is set.
  static bool Wanted(const char* noColor, bool showsColour) {
    return showsColour && !(noColor && *noColor);
  }

  bool On() const { return on_; }
  std::string Ok(const std::string& text) const { return Paint("32", text); }
  std::string Fail(const std::string& text) const { return Paint("31", text); }
  std::string Bold(const std::string& text) const { return Paint("1", text); }

 private:
  std::string Paint(const char* code, const std::string& text) const {
    return on_ ? "\x1b[" + std::string(code) + "m" + text + "\x1b[0m" : text;
  }
  bool on_ = false;
};

}  // namespace dorrit_bus
