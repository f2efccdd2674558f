// Test program entry: GoogleTest, plus one closing line that counts results.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  const testing::UnitTest& u = *testing::UnitTest::GetInstance();
  std::printf("tests: %d passed, %d failed\n", u.successful_test_count(), u.failed_test_count());
  return rc;
}
