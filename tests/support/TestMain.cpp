// Common main of every suite: quiet console logging unless asked otherwise,
// and, for a suite run by hand rather than by CTest, the environment CTest
// gives it (the source folder, and the name policy that lets the suites'
// staged hosts register with their routers).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

void SetDefault(const char* name, const char* value) {
#if defined(_WIN32)
  if (!std::getenv(name)) _putenv((std::string(name) + "=" + value).c_str());  // copied
#else
  setenv(name, value, 0);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  SetDefault("DORRIT_LOG_CONSOLE", "error");
  SetDefault("DORRIT_SOURCE_DIR", DORRIT_TEST_SOURCE_DIR);
  SetDefault("DORRIT_NAME_POLICY", DORRIT_TEST_POLICY_FILE);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
