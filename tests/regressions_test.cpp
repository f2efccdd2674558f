// One case per fault that fuzzing found, each under a heading saying what broke.
#include <gtest/gtest.h>

#include <string_view>

#include "front/front.h"

// The YAML handler handed an empty view with no storage behind it (a null
// data pointer, as a default-constructed std::string_view has) straight to
// libyaml, whose input setter asserts on a null pointer and aborted the run.
TEST(Regressions, YamlHandlerEmptyViewWithoutStorage) {
  const Result<front::ValueMap> r = front::YAMLHandler(std::string_view());
  EXPECT_FALSE(r.err) << r.err.message;
  EXPECT_TRUE(r.value.empty());
}
