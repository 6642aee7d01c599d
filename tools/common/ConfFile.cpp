/*
 * Joins a file name to the conf folder chosen by one existence test, made anew on each call.
 */
#include "tools/common/ConfFile.h"

#include "os/Path.h"

namespace dorrit_tools {

std::string ConfFilePath(const std::string& file) {
  namespace os = TavrinBoard::os;
  const std::string bin = os::DirectoryOf(os::ExecutablePath());
  const std::string beside = bin + "/conf";
  return (os::PathExists(beside) ? beside : bin + "/../conf") + "/" + file;
}

}  // namespace dorrit_tools
