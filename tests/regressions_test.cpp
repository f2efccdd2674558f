// One case per fault that fuzzing found, each under a heading saying what broke.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "front/front.h"
#include "ignore.h"

// The YAML handler handed an empty view with no storage behind it (a null
// data pointer, as a default-constructed std::string_view has) straight to
// libyaml, whose input setter asserts on a null pointer and aborted the run.
TEST(Regressions, YamlHandlerEmptyViewWithoutStorage) {
  const Result<front::ValueMap> r = front::YAMLHandler(std::string_view());
  EXPECT_FALSE(r.err) << r.err.message;
  EXPECT_TRUE(r.value.empty());
}

// toml++ 3.3.0 reached a spot it marks unreachable when it asked whether a
// non-ASCII character such as "é" is white space, which it does after a
// line-ending backslash in a multi-line string of a valid config.toml
// (undefined behaviour; the sanitizer build stopped on it).
TEST(Regressions, TomlNonAsciiAfterLineEndingBackslash) {
  const std::string doc =
      "ignoreFiles = [\"/a/*\"]\n"
      "note = \"\"\"x \\\n  \xc3\xa9t\xc3\xa9 \xe3\x80\x81\"\"\"\n";
  const std::vector<std::string> got = ignorePatterns(doc);
  EXPECT_EQ(got, std::vector<std::string>{"/a/*"});
}
