// Where a program of the tools finds its settings file: in the folder
// "conf" beside its executable when there is one, else in "conf" beside the
// executable's folder (bin/../conf), as the plugin finds its conf/ on the
// device. Only the folder is looked for; the file itself may be missing.
#pragma once

#include <string>

namespace dorrit_tools {

// The path of `file` (a bare name such as "Bridge.ini") in that folder.
std::string ConfFilePath(const std::string& file);

}  // namespace dorrit_tools
