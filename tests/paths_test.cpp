/*
 * Checks that paths are cleaned and joined as plain strings, including those that climb above
 * their starting point.
 */
#include "paths.h"

#include <gtest/gtest.h>

namespace {

TEST(Paths, CleanPath) {
  struct Row {
    const char* in;
    const char* want;
  };
  // A ".." removes the element before it. With nothing left to remove it stays in a relative path,
  // so "a/../../b" gives "../b", but is dropped after the root.
  const Row rows[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"//", "/"},
      {"a", "a"},
      {"a/", "a"},
      {"a//b", "a/b"},
      {"./a/./b/.", "a/b"},
      {"a/../b", "b"},
      {"a/..", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"../a/../..", "../.."},
      {"a/../../b", "../b"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/a/..", "/"},
      {"/a/b/../../..", "/"},
      {"../content/private/a.md", "../content/private/a.md"},
      {"./public/linkIndex.json", "public/linkIndex.json"},
      {"x/../../y/./z/", "../y/z"},
      {"ab/../cd", "cd"},
  };
  for (const Row& r : rows) EXPECT_EQ(cleanPath(r.in), r.want) << "input: " << r.in;
}

// The joined path comes out cleaned, and an empty directory adds no leading slash.
TEST(Paths, JoinPath) {
  EXPECT_EQ(joinPath(".", "a.md"), "a.md");
  EXPECT_EQ(joinPath("content/", "a.md"), "content/a.md");
  EXPECT_EQ(joinPath("./content", "a.md"), "content/a.md");
  EXPECT_EQ(joinPath("../content", "a.md"), "../content/a.md");
  EXPECT_EQ(joinPath("", "linkIndex.json"), "linkIndex.json");
  EXPECT_EQ(joinPath("/", "x"), "/x");
}

}  // namespace
