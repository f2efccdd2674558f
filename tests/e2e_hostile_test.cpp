// Hostile vaults: odd names, huge and empty notes, wide and deep folders.
// Each must finish with the stated output and valid index files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "testutil.h"

using testutil::maskDuration;
using testutil::readFile;
using testutil::run;
using testutil::TempDir;

namespace {

TEST(Hostile, OddNames) {
  TempDir t;
  t.write("n/bad \xff\xfe name.md", "[x](\xc3(.md) \xe2\x82");
  t.write("n/new\nline.md", "[[a\"b]]");
  t.write("n/100% #3 &<>.md", "[[Other]]");
  t.write("n/empty.md", "");
  auto r = run({"-input", "n", "-index"}, t.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(maskDuration(r.out),
            "Scraping n\n"
            "[Parsing note] /100% #3 &<> => found: 1 links\n"
            "[Parsing note] /bad \xff\xfe name => found: 0 links\n"
            "[Parsing note] /empty => found: 0 links\n"
            "[Parsing note] /new\nline => found: 1 links\n"
            "[DONE] in <T>\n"
            "Ignored 0 private files \n"
            "Parsed 2 total links \n"
            "Removed 0 external and non-markdown links\n");
  std::string li = readFile(t.path() + "/linkIndex.json");
  // Keys are sanitised and escaped; raw bytes that are not UTF-8 never reach the files.
  EXPECT_NE(li.find("\"source\": \"/100-%233\""), std::string::npos) << li;
  EXPECT_NE(li.find("\"text\": \"a\\\"b\""), std::string::npos) << li;
  EXPECT_NE(li.find("\"source\": \"/new-line\""), std::string::npos) << li;
  std::string ci = readFile(t.path() + "/contentIndex.json");
  EXPECT_EQ(ci.find('\xff'), std::string::npos);
  EXPECT_NE(ci.find("\"content\": \"[x](\\ufffd(.md) \\ufffd\\ufffd\""), std::string::npos) << ci;
  EXPECT_NE(ci.find("\"/empty\": {\n    \"title\": \"Untitled Page\",\n    \"content\": \"\","), std::string::npos);
}

TEST(Hostile, HugeNoteAndOneLongLine) {
  TempDir t;
  std::string unit = "Some *text* with [a link](n.md) and [[wiki]] and `code`.\n";
  while (unit.size() < 2000) unit += "A line of plain words, *some emphasis*, `code` and &amp; more.\n";
  unit += "\n";
  std::string big;
  big.reserve(50u << 20);
  size_t units = 0;
  for (; big.size() < (50u << 20); ++units) big += unit;
  t.write("n/big.md", big);
  std::string line(20u << 20, 'a');
  size_t wikis = 0;
  for (size_t i = 0; i < line.size(); i += 1000, ++wikis) line.replace(i, 6, "[[x]] ");
  t.write("n/line.md", line);
  auto r = run({"-input", "n"}, t.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[Parsing note] /big => found: " + std::to_string(2 * units) + " links\n"), std::string::npos)
      << r.out.substr(0, 300);
  EXPECT_NE(r.out.find("[Parsing note] /line => found: " + std::to_string(wikis) + " links\n"), std::string::npos)
      << r.out.substr(0, 300);
}

TEST(Hostile, WideAndDeepFolders) {
  TempDir t;
  for (int i = 0; i < 10000; ++i) t.write("n/wide/" + std::to_string(i) + ".md", "[[w]]");
  std::string deep = "n/deep";
  for (int i = 0; i < 200; ++i) deep += "/d";
  t.write(deep + "/bottom.md", "[[down]]");
  auto r = run({"-input", "n"}, t.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Parsed 10001 total links \n"), std::string::npos);
  EXPECT_NE(r.out.find("/d/d/bottom => found: 1 links\n"), std::string::npos);
  // Names sort as bytes: "10" before "9".
  EXPECT_LT(r.out.find("[Parsing note] /wide/10 "), r.out.find("[Parsing note] /wide/9 "));
}

TEST(Hostile, NoteReplacedByAFolderOrMissingBetweenRuns) {
  TempDir t;
  t.write("n/a.md", "x");
  t.mkdir("n/b.md");
  t.write("n/b.md/c.md", "[[c]]");
  ASSERT_EQ(symlink("b.md", (t.path() + "/n/link.md").c_str()), 0);
  ASSERT_EQ(symlink("loop.md", (t.path() + "/n/loop.md").c_str()), 0);
  auto r = run({"-input", "n"}, t.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(maskDuration(r.out), "Scraping n\n[Parsing note] /a => found: 0 links\n[Parsing note] /b.md/c => found: 1 links\n");
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "panic: open n/loop.md: too many levels of symbolic links\n");
}


// A named pipe among the notes, or as the site's configuration, holds no run
// at its open: with no writer it reads as empty. A link to a device is no
// note: the run stops at it, as at a note it cannot read, and writes nothing.
TEST(Hostile, PipesAndDevicesAmongTheNotes) {
  TempDir t;
  t.write("n/a.md", "[[b]]");
  ASSERT_EQ(mkfifo((t.path() + "/n/pipe.md").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((t.path() + "/config.toml").c_str(), 0644), 0);
  auto r = run({"-input", "n", "-root", ".", "-index"}, t.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(maskDuration(r.out),
            "Scraping n\n"
            "[Parsing note] /a => found: 1 links\n"
            "[Parsing note] /pipe => found: 0 links\n"
            "[DONE] in <T>\n"
            "Ignored 0 private files \n"
            "Parsed 1 total links \n"
            "Removed 0 external and non-markdown links\n");
  EXPECT_NE(readFile(t.path() + "/contentIndex.json").find("\"/pipe\": {"), std::string::npos);

  TempDir d;
  d.write("n/a.md", "[[b]]");
  ASSERT_EQ(symlink("/dev/zero", (d.path() + "/n/b.md").c_str()), 0);
  d.write("n/c.md", "[[d]]");
  // Were the device read, the run would fill its memory and fail long
  // before it could fill the machine's (a sanitizer's runtime cannot live
  // under such a bound; the time bound stays).
  testutil::RunOptions bounded;
  bounded.timeoutSeconds = 20;
  if (!testutil::sanitized()) bounded.addressSpaceLimit = long{4} << 30;
  r = run({"-input", "n", "-index"}, d.path(), bounded);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(maskDuration(r.out), "Scraping n\n[Parsing note] /a => found: 1 links\n");
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "panic: read n/b.md: is a device\n");
  EXPECT_EQ(readFile(d.path() + "/linkIndex.json"), "<missing>");
}


// A note whose text is slow to come (a pipe whose writer takes its time)
// does not hold back the lines of the notes before it: they show while the
// run waits for it, on one thread and on many (where those notes are
// converted by other threads than the one that waits).
TEST(Hostile, ProgressShowsWhileANoteIsSlowToRead) {
  std::string links;
  for (int i = 0; i < 20000; ++i) links += "[[x]] word ";
  for (int cpus : {1, 0}) {
    TempDir t;
    std::string before = "Scraping n\n";
    for (int i = 0; i < 10; ++i) {
      t.write("n/a" + std::to_string(i) + ".md", links);
      before += "[Parsing note] /a" + std::to_string(i) + " => found: 20000 links\n";
    }
    t.write("n/c.md", "[[y]]");
    const std::string pipe = t.path() + "/n/b.md";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    // Held open for writing, the pipe has a writer but no text yet: the run
    // waits at it until the text comes.
    const int writer = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    testutil::RunOptions opt;
    opt.cpus = cpus;
    opt.stdoutPath = t.path() + "/stdout";
    auto running = std::async(std::launch::async, [&] { return run({"-input", "n", "-root", "."}, t.path(), opt); });
    bool shown = false;
    for (int i = 0; i < 200 && !shown; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      shown = readFile(opt.stdoutPath).starts_with(before);
    }
    ASSERT_EQ(::write(writer, "[[z]]", 5), 5);
    ::close(writer);
    const testutil::RunResult r = running.get();
    EXPECT_TRUE(shown) << "on " << cpus << " processors the lines before the pipe were held back while the run waited";
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(maskDuration(r.out), before +
                                       "[Parsing note] /b => found: 1 links\n"
                                       "[Parsing note] /c => found: 1 links\n"
                                       "[DONE] in <T>\n"
                                       "Ignored 0 private files \n"
                                       "Parsed 200002 total links \n"
                                       "Removed 0 external and non-markdown links\n");
  }
}

// A note that says it is larger than the memory there is (a sparse file)
// stops the run with an error that names it, not with a crash.
TEST(Hostile, NoteLargerThanMemory) {
  // A sanitizer's allocator stops the program on a request that large
  // instead of failing it.
  if (testutil::sanitized()) GTEST_SKIP() << "built with a sanitizer";
  TempDir t;
  t.write("n/a.md", "[[b]]");
  t.write("n/big.md", "");
  ASSERT_EQ(truncate((t.path() + "/n/big.md").c_str(), off_t{1} << 40), 0);
  testutil::RunOptions bounded;
  bounded.addressSpaceLimit = long{4} << 30;
  auto r = run({"-input", "n", "-index"}, t.path(), bounded);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(maskDuration(r.out), "Scraping n\n[Parsing note] /a => found: 1 links\n");
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "panic: read n/big.md: cannot allocate memory\n");
  EXPECT_EQ(readFile(t.path() + "/linkIndex.json"), "<missing>");
}

// A run that needs more memory than it may have ends as an abort does, on
// one thread and on many, not as a crash of an uncaught error: a note whose
// links do not fit fails in walk order after its parsing line; memory that
// runs out while the links of many notes are held ends the run with the
// same message. Either way exit status 2 and no index file.
TEST(Hostile, MemoryRunsOut) {
  // A sanitizer's runtime cannot live under a limit on address space.
  if (testutil::sanitized()) GTEST_SKIP() << "built with a sanitizer";
  TempDir t;
  std::string many;
  for (int i = 0; i < 3000000; ++i) many += "[[a]] ";
  t.write("one/a.md", "[[b]]");
  t.write("one/many.md", many);
  std::string some;
  for (int i = 0; i < 20000; ++i) some += "[[a" + std::to_string(i) + "]] ";
  for (int n = 0; n < 300; ++n) t.write("all/" + std::to_string(1000 + n) + ".md", some);
  for (int cpus : {1, 0}) {
    SCOPED_TRACE(cpus);
    testutil::RunOptions bounded;
    bounded.cpus = cpus;
    bounded.addressSpaceLimit = long{64} << 20;
    auto r = run({"-input", "one", "-index"}, t.path(), bounded);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "panic: parse one/many.md: cannot allocate memory\n");
    EXPECT_EQ(r.out, "Scraping one\n[Parsing note] /a => found: 1 links\n[Parsing note] /many => ");
    EXPECT_EQ(readFile(t.path() + "/linkIndex.json"), "<missing>");

    r = run({"-input", "all", "-index"}, t.path(), bounded);
    EXPECT_EQ(r.status, 2) << r.err;
    const std::string first = r.err.substr(0, r.err.find('\n') + 1);
    EXPECT_TRUE(first.starts_with("panic: ") && first.ends_with("cannot allocate memory\n")) << first;
    EXPECT_EQ(readFile(t.path() + "/linkIndex.json"), "<missing>");
    EXPECT_EQ(readFile(t.path() + "/contentIndex.json"), "<missing>");
  }
}

}  // namespace
