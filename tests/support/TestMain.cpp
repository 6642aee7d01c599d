// Common main of every suite: quiet console logging unless asked otherwise.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
#if defined(_WIN32)
  if (!std::getenv("DORRIT_LOG_CONSOLE")) _putenv("DORRIT_LOG_CONSOLE=error");
#else
  setenv("DORRIT_LOG_CONSOLE", "error", 0);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
