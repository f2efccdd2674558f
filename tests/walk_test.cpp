/*
 * Covers the text a walk reports: rounded durations, the name shown for the root, and the progress
 * lines left behind when converting a note fails. The failure test builds a small folder of notes,
 * walks it with one converter per thread and compares the output file byte for byte, so the output
 * must not depend on the number of threads.
 */
#include "walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "testutil.h"
#include "failing_resolver.h"
#include "wikilink/extender.h"

namespace {

TEST(Walk, DurationText) {
  struct Row {
    int64_t nanos;
    const char* want;
  };
  // Halves round up and carry into the larger units: 59.9996 s becomes 60,000 ms and prints as
  // "1m0s". Zeros at the end of the fraction are dropped, and once hours appear the minutes are
  // printed even if zero.
  const Row rows[] = {
      {0, "0s"},
      {499'999, "0s"},
      {500'000, "1ms"},
      {12'300'000, "12ms"},
      {999'000'000, "999ms"},
      {999'500'000, "1s"},
      {1'500'000'000, "1.5s"},
      {1'234'400'000, "1.234s"},
      {1'230'000'000, "1.23s"},
      {62'003'000'000, "1m2.003s"},
      {59'999'600'000, "1m0s"},
      {3'600'000'000'000, "1h0m0s"},
      {3'661'500'000'000, "1h1m1.5s"},
      {7'200'010'000'000, "2h0m0.01s"},
  };
  for (const Row& r : rows) EXPECT_EQ(formatDuration(roundToMillis(r.nanos)), r.want) << r.nanos;
}

TEST(Walk, RootName) {
  struct Row {
    const char* root;
    const char* want;
  };
  const Row rows[] = {
      {".", "."}, {"", "."}, {"/", "/"}, {"content", "content"}, {"content/", "content"},
      {"../content//", "content"}, {"x.md", "x.md"}, {"a/b.md", "b.md"}, {"..", ".."},
  };
  for (const Row& r : rows) EXPECT_EQ(rootName(r.root), r.want) << r.root;
}

// A conversion error ends the walk right after the unfinished parsing line,
// whether the notes are converted on one thread or on several.
TEST(Walk, ConversionErrorLeavesTheParsingLineUnfinished) {
  testutil::TempDir t;
  t.write("n/a.md", "[plain](a.md)");
  t.write("n/b.md", "see [[Broken]]");
  t.write("n/c.md", "[[c]]");
  for (size_t threads : {1, 4}) {
    // Owns the converters; ptrs just borrows them, so ms has to outlive the walk.
    std::vector<std::unique_ptr<md::Markdown>> ms;
    std::vector<const md::Markdown*> ptrs;
    for (size_t i = 0; i < threads; ++i) {
      ms.push_back(std::make_unique<md::Markdown>());
      wikilink::Extender ext;
      ext.Resolver = std::make_shared<FailingResolver>();
      ext.Extend(*ms.back());
      ptrs.push_back(ms.back().get());
    }
    std::string outPath = t.path() + "/out" + std::to_string(threads);
    int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    WalkResult w;
    {
      // The inner block ends the life of Progress while its descriptor is still open and before
      // the file is read.
      Progress out(fd);
      w = walk(t.path() + "/n", ".md", true, IgnoreSet{}, ptrs, out);
    }
    ::close(fd);
    ASSERT_TRUE(w.err);
    EXPECT_EQ(w.err.message, "resolve \"Broken\": no such page");
    // The line for b has neither count nor newline, and c does not appear, even though another
    // thread may have converted it already.
    EXPECT_EQ(testutil::readFile(outPath),
              "Scraping " + t.path() + "/n\n[Parsing note] /a => found: 1 links\n[Parsing note] /b => ")
        << threads;
  }
}

}  // namespace
