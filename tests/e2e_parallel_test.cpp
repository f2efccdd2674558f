// The run on one processor and on all of them gives the same bytes: standard
// output, standard error, exit status and both files, aborts included.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testutil.h"

using testutil::maskDuration;
using testutil::readFile;
using testutil::run;
using testutil::TempDir;

namespace {

// A vault of `n` notes in nested folders with every kind of link, front
// matter (some drafts), and names that sort in interesting ways.
void makeVault(const TempDir& t, const std::string& root, int n, unsigned seed) {
  std::mt19937 rng(seed);
  const char* words[] = {"alpha", "Beta", "café", "déjà vu", "Ærø", "東京", "x.md", "a b", "100%", "#3"};
  auto word = [&] { return std::string(words[rng() % 10]); };
  std::vector<std::string> folders = {""};
  for (int i = 0; i < n / 50 + 1; ++i) folders.push_back(folders[rng() % folders.size()] + word() + " " + std::to_string(i) + "/");
  for (int i = 0; i < n; ++i) {
    std::string text;
    if (rng() % 3 != 0) {
      text += "---\ntitle: " + word() + " " + std::to_string(i) + "\n";
      if (rng() % 20 == 0) text += "draft: true\n";
      text += "---\n";
    }
    int parts = 5 + static_cast<int>(rng() % 20);
    // Built piece by piece: g++ 12 warns falsely (-Wrestrict) on "literal" + std::string.
    auto add = [&](std::initializer_list<std::string_view> pieces) {
      for (std::string_view s : pieces) text.append(s);
    };
    for (int p = 0; p < parts; ++p) {
      switch (rng() % 9) {
        case 0: add({"[[", word(), "]] "}); break;
        case 1: add({"[[", word(), "|", word(), "]] "}); break;
        case 2: add({"[", word(), "](", word(), ".md) "}); break;
        case 3: add({"<https://example.org/", std::to_string(i), "> "}); break;
        case 4: add({"*", word(), "* "}); break;
        case 5: add({"\n\n- item [[", word(), "#frag]]\n- `code`\n\n"}); break;
        case 6: add({"[ref][r", std::to_string(rng() % 3), "] "}); break;
        case 7: add({"\n\n```\n[[not a link]]\n```\n\n"}); break;
        default: text += word() + " ";
      }
    }
    text += "\n\n[r0]: a.md\n[r1]: https://x.org/b\n";
    t.write(root + "/" + folders[rng() % folders.size()] + word() + " " + std::to_string(i) + ".md", text);
  }
}

void expectSameRuns(const std::string& dir, const std::vector<std::string>& args, const std::string& outDir) {
  testutil::RunOptions one;
  one.cpus = 1;
  ::unlink((outDir + "/linkIndex.json").c_str());
  ::unlink((outDir + "/contentIndex.json").c_str());
  auto a = run(args, dir, one);
  std::string aLinks = readFile(outDir + "/linkIndex.json");
  std::string aContent = readFile(outDir + "/contentIndex.json");
  ::unlink((outDir + "/linkIndex.json").c_str());
  ::unlink((outDir + "/contentIndex.json").c_str());
  auto b = run(args, dir);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(maskDuration(a.out), maskDuration(b.out));
  EXPECT_EQ(a.err, b.err);
  EXPECT_EQ(aLinks, readFile(outDir + "/linkIndex.json"));
  EXPECT_EQ(aContent, readFile(outDir + "/contentIndex.json"));
}

using Variants = std::vector<std::pair<std::string, testutil::RunOptions>>;

// `base` on each of `cpus` processors (0: all), named for the traces.
Variants onProcessors(const testutil::RunOptions& base, std::initializer_list<int> cpus) {
  Variants variants;
  for (int c : cpus) {
    testutil::RunOptions opt = base;
    opt.cpus = c;
    variants.push_back({c == 0 ? "all processors" : std::to_string(c) + " processors", opt});
  }
  return variants;
}

// Runs `args` in `dir` on one processor (with the options `one`), then once
// with each of `variants`, and expects each to give the same exit status,
// standard error and files (and standard output, unless a variant closes it).
void expectVariantsLikeOneThread(const std::string& dir, const std::vector<std::string>& args,
                                 const std::string& outDir, testutil::RunOptions one, const Variants& variants) {
  one.cpus = 1;
  auto a = run(args, dir, one);
  ASSERT_EQ(a.status, 0) << a.err;
  const std::string links = readFile(outDir + "/linkIndex.json");
  const std::string content = readFile(outDir + "/contentIndex.json");
  for (const auto& [name, opt] : variants) {
    SCOPED_TRACE(name);
    ::unlink((outDir + "/linkIndex.json").c_str());
    ::unlink((outDir + "/contentIndex.json").c_str());
    auto b = run(args, dir, opt);
    EXPECT_EQ(b.status, 0) << b.err.substr(0, 200);
    if (!opt.closeStdout) {
      EXPECT_EQ(maskDuration(a.out), maskDuration(b.out));
    }
    EXPECT_EQ(a.err, b.err.substr(0, 200));
    // Compared as truth values: a difference in files this large is read in the files, not here.
    EXPECT_TRUE(readFile(outDir + "/linkIndex.json") == links);
    EXPECT_TRUE(readFile(outDir + "/contentIndex.json") == content);
  }
}

TEST(Parallel, LargeVaultGivesTheSameBytes) {
  TempDir t;
  makeVault(t, "vault", 10000, 7);
  t.mkdir("out");
  expectSameRuns(t.path(), {"-input", "vault", "-output", "out", "-index"}, t.path() + "/out");
  std::string ci = readFile(t.path() + "/out/contentIndex.json");
  EXPECT_GT(ci.size(), 100000u);
}

TEST(Parallel, FixturesGiveTheSameBytes) {
  TempDir t;
  t.write("a/x.md", "[[A]]");
  t.write("b/only.md", "---\ntitle: One\n---\n[[B]]");
  t.mkdir("c");
  for (const char* in : {"a", "b", "c", "missing", "b/only.md"}) {
    SCOPED_TRACE(in);
    expectSameRuns(t.path(), {"-input", in, "-index"}, t.path());
  }
}

// Every thread a run starts only shares out work: where the system gives
// none, or only a few, the run is still the one-processor run, byte for byte.
TEST(Parallel, RefusedThreadsGiveTheSameBytes) {
  TempDir t;
  makeVault(t, "vault", 3000, 5);
  t.mkdir("out");
  testutil::openUp(t.path(), true);
  testutil::RunOptions one;
  one.unprivileged = true;
  Variants few;
  for (long limit : {1L, 2L, 3L, 5L}) {
    testutil::RunOptions opt;
    opt.unprivileged = true;
    opt.processLimit = limit;
    few.push_back({"processes " + std::to_string(limit), opt});
  }
  expectVariantsLikeOneThread(t.path(), {"-input", "vault", "-output", "out", "-index"}, t.path() + "/out", one, few);
}

// Under a low limit on open files, on address space or on data, the run on
// every processor takes no more at once than the one-processor run can live
// with beside its own needs, and gives its bytes.
TEST(Parallel, LowLimitsGiveTheSameBytes) {
  TempDir t;
  makeVault(t, "vault", 2000, 11);
  t.mkdir("out");
  Variants low;
  // A sanitizer's runtime needs a few descriptors of its own (it checks
  // memory through a pipe), which the lowest limits do not leave.
  for (long files : {6L, 8L, 12L, 16L, 24L}) {
    if (testutil::sanitized() && files < 12) continue;
    testutil::RunOptions opt;
    opt.openFileLimit = files;
    low.push_back({"open files " + std::to_string(files), opt});
  }
  // Nor can it live under a limit on address space.
  for (long mib : testutil::sanitized() ? std::vector<long>{} : std::vector<long>{150L, 300L, 600L}) {
    testutil::RunOptions opt;
    opt.addressSpaceLimit = mib << 20;
    low.push_back({"address space " + std::to_string(mib) + " MiB", opt});
  }
  // A limit on data counts the stacks of the threads (8 MiB each, as a rule),
  // as well as the heaps.
  for (long mib : testutil::sanitized() ? std::vector<long>{} : std::vector<long>{20L, 40L, 80L}) {
    testutil::RunOptions opt;
    opt.dataLimit = mib << 20;
    low.push_back({"data " + std::to_string(mib) + " MiB", opt});
  }
  expectVariantsLikeOneThread(t.path(), {"-input", "vault", "-output", "out", "-index"}, t.path() + "/out", {}, low);
}

// Notes full of brackets take a hundred times their size while converted.
// Several at once may find no memory under a limit where the one-processor
// run, converting one at a time, finds enough: such a note is converted
// again once it is the next to collect, with no other note in conversion
// (a plain file, or a link to one), and the run gives the bytes of the
// one-processor run.
TEST(Parallel, NotesThatNeedMuchMemoryGiveTheSameBytes) {
  if (testutil::sanitized()) GTEST_SKIP() << "a sanitizer's runtime reserves more address space than the limit leaves";
  TempDir t;
  std::string flood;
  for (int i = 0; i < 400000; ++i) flood += "[a\n";
  // Half of them are links to notes elsewhere, which are read again too.
  for (int i = 0; i < 6; ++i) {
    const std::string name = "n" + std::to_string(i) + ".md";
    if (i % 2 == 0) {
      t.write("vault/" + name, flood);
    } else {
      t.write("elsewhere/" + name, flood);
      ASSERT_EQ(::symlink(("../elsewhere/" + name).c_str(), (t.path() + "/vault/" + name).c_str()), 0);
    }
  }
  t.write("vault/a.md", "[[n0]] [x](n1.md)\n");
  t.write("vault/z.md", "[[a]]\n");
  t.mkdir("out");
  // The one-processor run needs about 260 MiB here; six such notes side by
  // side need far more.
  testutil::RunOptions limited;
  limited.addressSpaceLimit = long{350} << 20;
  const Variants variants = onProcessors(limited, {2, 4, 0});
  expectVariantsLikeOneThread(t.path(), {"-input", "vault", "-output", "out", "-index"}, t.path() + "/out", limited,
                              variants);
}

// Notes too big to be converted side by side under a limit on memory are
// converted again alone, once the workers have let go of what the notes
// before them took. Their buffers must really go: a string that is only
// emptied keeps its room, and then the note found no memory alone either.
TEST(Parallel, BigNotesUnderAMemoryLimitAreConvertedAlone) {
  if (testutil::sanitized()) GTEST_SKIP() << "a sanitizer's runtime reserves more address space than the limit leaves";
  TempDir t;
  std::string prose;
  for (int i = 0; i < (30 << 20) / 24; ++i) prose += "alpha beta gamma delta\n";
  t.write("vault/a.md", prose);
  t.write("vault/b.md", prose);
  t.write("vault/c.md", "[[a]] [b](b.md)\n");
  t.mkdir("out");
  // The one-processor run needs about 75 MiB here.
  testutil::RunOptions limited;
  limited.addressSpaceLimit = long{100} << 20;
  const Variants variants = onProcessors(limited, {2, 4, 0});
  expectVariantsLikeOneThread(t.path(), {"-input", "vault", "-output", "out"}, t.path() + "/out", limited, variants);
}

// Under a limit on address space, a run on several processors starts only as
// many threads as leave room for their stacks beside what the notes need:
// each takes a stack as large as the limit on the stack, and besides the
// threads that convert notes there are the ones that group the links, reserve
// room for the index and write the files. Counted as one fewer than the
// processors, a note of 2 MB failed to be indexed on two processors and more
// under a limit at which one processor indexed it.
TEST(Parallel, ThreadsUnderAnAddressSpaceLimitLeaveRoomForTheirStacks) {
  if (testutil::sanitized()) GTEST_SKIP() << "a sanitizer's runtime reserves more address space than the limit leaves";
  TempDir t;
  std::mt19937 rng(1);
  const char* words[] = {"alpha", "beta", "[[gamma]]", "[d](e.md)", "lorem", "ipsum"};
  std::string prose;
  while (prose.size() < 2'000'000) {
    prose += words[rng() % 6];
    prose += rng() % 50 == 0 ? "\n\n" : " ";
  }
  t.write("vault/a.md", prose);
  t.mkdir("out");
  // The one-processor run needs about 45 MB here.
  testutil::RunOptions limited;
  limited.addressSpaceLimit = long{55'000} << 10;
  const Variants variants = onProcessors(limited, {2, 4, 0});
  expectVariantsLikeOneThread(t.path(), {"-input", "vault", "-output", "out", "-index"}, t.path() + "/out", limited,
                              variants);
}

// With standard output closed, the files the run opens do not take its
// descriptor: the progress lines go nowhere, not into an index file.
TEST(Parallel, ClosedStandardOutputLeavesTheFilesAlone) {
  TempDir t;
  makeVault(t, "vault", 500, 13);
  t.mkdir("out");
  Variants closed;
  for (int cpus : {1, 0}) {
    testutil::RunOptions opt;
    opt.cpus = cpus;
    opt.closeStdout = true;
    closed.push_back({"processors " + std::to_string(cpus), opt});
  }
  expectVariantsLikeOneThread(t.path(), {"-input", "vault", "-output", "out", "-index"}, t.path() + "/out", {}, closed);
}

// The vault in `dir`/vault, run with `base` on one processor from memory,
// then on each of `cpus` processors (0: all) with its notes dropped from
// memory first: every run gives the first one's output and files. Skips
// where the notes cannot be dropped.
void expectFromTheDiskLikeOneThread(const std::string& dir, const testutil::RunOptions& base,
                                    std::initializer_list<int> cpus) {
  const std::vector<std::string> args = {"-input", "vault", "-output", "out", "-index"};
  const std::string outDir = dir + "/out";
  testutil::RunOptions one = base;
  one.cpus = 1;
  auto a = run(args, dir, one);
  ASSERT_EQ(a.status, 0) << a.err;
  const std::string links = readFile(outDir + "/linkIndex.json");
  const std::string content = readFile(outDir + "/contentIndex.json");
  for (int n : cpus) {
    SCOPED_TRACE(n);
    if (testutil::dropFromMemory(dir + "/vault") == 0) GTEST_SKIP() << "the notes stay in memory here";
    ::unlink((outDir + "/linkIndex.json").c_str());
    ::unlink((outDir + "/contentIndex.json").c_str());
    testutil::RunOptions opt = base;
    opt.cpus = n;
    auto b = run(args, dir, opt);
    EXPECT_EQ(b.status, 0) << b.err.substr(0, 200);
    EXPECT_EQ(maskDuration(a.out), maskDuration(b.out));
    EXPECT_EQ(a.err, b.err);
    EXPECT_TRUE(readFile(outDir + "/linkIndex.json") == links);
    EXPECT_TRUE(readFile(outDir + "/contentIndex.json") == content);
  }
}

// Notes that must come from the disk are asked for ahead of their turn; the
// runs still give the bytes of a run that finds them all in memory.
TEST(Parallel, NotesReadFromTheDiskGiveTheSameBytes) {
  TempDir t;
  makeVault(t, "vault", 2000, 17);
  t.mkdir("out");
  expectFromTheDiskLikeOneThread(t.path(), {}, {1, 2, 0});
}

// Notes asked for ahead, from the disk, stay open until they are read, but
// only as many as the limit on open files leaves room for beside what the
// run inherited: a run that starts with most of its descriptors taken gives
// the bytes of the one-processor run instead of running out of them.
TEST(Parallel, NotesFromTheDiskWithFewDescriptorsLeft) {
  TempDir t;
  makeVault(t, "vault", 600, 13);
  t.mkdir("out");
  testutil::RunOptions crowded;
  crowded.openFileLimit = 1024;
  crowded.inheritedDescriptors = 860;
  expectFromTheDiskLikeOneThread(t.path(), crowded, {1, 2, 4});
}

// Also when the notes come from the disk, and the run asks for the notes
// after the unreadable one before it meets it.
TEST(Parallel, UnreadableNoteInTheMiddleAbortsAlike) {
  TempDir t;
  makeVault(t, "vault", 600, 11);
  t.write("vault/m/middle.md", "[[never printed]]");
  t.write("vault/m/next.md", "[[after]]");
  testutil::openUp(t.path(), true);
  ASSERT_EQ(chmod((t.path() + "/vault/m/middle.md").c_str(), 0), 0);
  for (auto [cpus, fromDisk] :
       {std::pair{1, false}, std::pair{0, false}, std::pair{1, true}, std::pair{2, true}, std::pair{0, true}}) {
    SCOPED_TRACE(std::to_string(cpus) + (fromDisk ? " processors, from the disk" : " processors"));
    if (fromDisk) testutil::dropFromMemory(t.path() + "/vault");
    testutil::RunOptions opt;
    opt.unprivileged = true;
    opt.cpus = cpus;
    auto r = run({"-input", "vault", "-output", "."}, t.path(), opt);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "panic: open vault/m/middle.md: permission denied\n");
    // Nothing of the notes after it is printed; the last line is complete.
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(r.out.find("/m/next"), std::string::npos);
    size_t printed = 0;
    for (size_t at = 0; (at = r.out.find("[Parsing note] ", at)) != std::string::npos; ++at) ++printed;
    EXPECT_GT(printed, 100u) << "notes before it are printed";
    EXPECT_EQ(readFile(t.path() + "/linkIndex.json"), "<missing>");
  }
}

// The one-thread run reads no note after the one that ends it. A run on many
// threads reads ahead, but a note after it that is slow to come (a pipe whose
// writer sends nothing) does not hold the abort: it ends as at once, alike.
TEST(Parallel, NoteSlowToReadAfterTheFailingOneDoesNotHoldTheAbort) {
  TempDir t;
  t.mkdir("n");
  ASSERT_EQ(symlink("/nonexistent", (t.path() + "/n/a.md").c_str()), 0);
  for (int i = 10; i < 40; ++i) t.write("n/m" + std::to_string(i) + ".md", "[[x]]");
  const std::string pipe = t.path() + "/n/m25x.md";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  // Held open for writing, the pipe has a writer that never sends.
  const int writer = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  for (int cpus : {1, 0}) {
    testutil::RunOptions opt;
    opt.cpus = cpus;
    opt.timeoutSeconds = 20;
    auto r = run({"-input", "n", "-output", "."}, t.path(), opt);
    EXPECT_EQ(r.status, 2) << cpus << " processors";
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "panic: open n/a.md: no such file or directory\n") << cpus;
    EXPECT_EQ(r.out, "Scraping n\n") << cpus;
  }
  ::close(writer);
}

// A pipe reached through two entries, the pipe and a link to it, that holds
// one note when the run starts, from a writer who goes once it has been read.
// A one-thread run reads the pipe first, with the note, and the link to it
// finds nothing left. Read by two workers side by side, either could get the
// note or part of it.
TEST(Parallel, OnePipeThroughTwoEntriesIsReadInWalkOrder) {
  TempDir t;
  t.mkdir("n");
  for (int i = 0; i < 40; ++i) t.write("n/" + std::to_string(100 + i) + ".md", "[[x]]");
  const std::string pipe = t.path() + "/n/a.md";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  ASSERT_EQ(symlink("a.md", (t.path() + "/n/b.md").c_str()), 0);
  auto runOn = [&](int cpus) {
    // Held open at both ends, the pipe keeps what was sent until a reader
    // takes it; the writer looks every millisecond (for ten seconds at most,
    // so that a run that never reads fails the test rather than hang it).
    const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "[[y]] [[z]]\n", 12), 12);
    std::thread writer([fd] {
      int left = 1;
      for (int tries = 0; tries < 10000 && left > 0; ++tries) {
        if (::ioctl(fd, FIONREAD, &left) != 0) break;
        if (left > 0) ::usleep(1000);
      }
      ::close(fd);
    });
    testutil::RunOptions opt;
    opt.cpus = cpus;
    opt.timeoutSeconds = 20;
    auto r = run({"-input", "n", "-output", "."}, t.path(), opt);
    writer.join();
    return std::pair{r, readFile(t.path() + "/linkIndex.json")};
  };
  auto [one, oneLinks] = runOn(1);
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.out.find("[Parsing note] /a => found: 2 links\n"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("[Parsing note] /b => found: 0 links\n"), std::string::npos) << one.out;
  // The two reads race only now and then; many runs catch it.
  for (int round = 0; round < 20; ++round) {
    for (int cpus : {4, 0}) {
      SCOPED_TRACE(std::to_string(cpus) + " processors, round " + std::to_string(round));
      auto [many, manyLinks] = runOn(cpus);
      EXPECT_EQ(many.status, 0) << many.err;
      EXPECT_EQ(maskDuration(many.out), maskDuration(one.out));
      EXPECT_EQ(manyLinks, oneLinks);
    }
  }
}

// One writer feeds two pipes in turn: p1 once a reader has it open, then p0
// if someone has that open at the moment. A one-thread run has read p0 (and
// found it empty, with no writer) before it opens p1, so the writer finds no
// reader of p0. A pipe opened ahead of its turn and held would let the writer
// in, and p0 would get a note. (What p1 gets depends on whether the writer is
// in before the first read, on any number of processors.)
TEST(Parallel, PipesFedInTurnByOneWriterAreOpenedInTheirTurn) {
  TempDir t;
  t.mkdir("v");
  for (int i = 0; i < 100; ++i) t.write("v/n" + std::to_string(100 + i) + ".md", "[[n]]");
  const std::string p0 = t.path() + "/v/p0.md";
  const std::string p1 = t.path() + "/v/p1.md";
  ASSERT_EQ(mkfifo(p0.c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(p1.c_str(), 0644), 0);
  // The writer may find p1's reader gone by the time it writes.
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
  for (int round = 0; round < 5; ++round) {
    for (int cpus : {1, 4, 0}) {
      SCOPED_TRACE(std::to_string(cpus) + " processors, round " + std::to_string(round));
      std::thread writer([&] {
        const int fd1 = ::open(p1.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
        if (fd1 >= 0) {
          (void)!::write(fd1, "[[b]]\n", 6);
          ::close(fd1);
        }
        const int fd0 = ::open(p0.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // fails without a reader
        if (fd0 >= 0) {
          (void)!::write(fd0, "[[a]]\n", 6);
          ::close(fd0);
        }
      });
      testutil::RunOptions opt;
      opt.cpus = cpus;
      opt.timeoutSeconds = 20;
      auto r = run({"-input", "v", "-output", "."}, t.path(), opt);
      // A run that never opened p1 leaves the writer waiting; a reader lets it go.
      const int release = ::open(p1.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      writer.join();
      if (release >= 0) ::close(release);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("[Parsing note] /p0 => found: 0 links\n"), std::string::npos) << r.out.substr(r.out.find("/p0"));
    }
  }
  sigaction(SIGPIPE, &old, nullptr);
}

// Pipes are not opened ahead of their turn: a worker that held them open
// while they waited in the window kept a descriptor for each, and 300 pipes
// under ulimit -n 64 ran out of descriptors on four processors where one
// processor read them all.
TEST(Parallel, ManyPipesUnderALimitOnOpenFiles) {
  TempDir t;
  t.mkdir("v");
  for (int i = 100; i < 400; ++i) ASSERT_EQ(mkfifo((t.path() + "/v/p" + std::to_string(i) + ".md").c_str(), 0644), 0);
  for (int i = 100; i < 200; ++i) t.write("v/n" + std::to_string(i) + ".md", "[[n" + std::to_string(i) + "]]");
  t.mkdir("out");
  for (long files : {64, 200}) {
    SCOPED_TRACE(std::to_string(files) + " open files");
    testutil::RunOptions limited;
    limited.openFileLimit = files;
    expectVariantsLikeOneThread(t.path(), {"-input", "v", "-output", "out"}, t.path() + "/out", limited,
                                onProcessors(limited, {4, 0}));
  }
}

// "-output lk/.." names the working folder, wherever the link lk leads, and
// so it does on many processors, where room for the link index is reserved
// ahead in a file with no name yet: that file must be made in the folder the
// index goes to, not where "lk/.." leads on the disk. With the link leading
// to another file system, the index could not be put in place from there.
// The notes of "lk/.." are listed where the system finds that folder but
// opened by their cleaned paths, "a.md" here, whatever the processors and
// however many files may be open.
TEST(Parallel, InputThroughALinkAndBackOpensTheCleanedPaths) {
  TempDir t;
  t.write("d/a.md", "[[x]]\n");
  t.mkdir("d/sub");
  t.mkdir("w");
  ASSERT_EQ(::symlink("../d/sub", (t.path() + "/w/lk").c_str()), 0);
  for (long files : {0L, 1000L}) {
    for (int cpus : {1, 4}) {
      SCOPED_TRACE("files " + std::to_string(files) + ", processors " + std::to_string(cpus));
      testutil::RunOptions opt;
      opt.cpus = cpus;
      opt.openFileLimit = files;
      auto r = run({"-input", "lk/..", "-output", "."}, t.path() + "/w", opt);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "Scraping lk/..\n");
      EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "panic: open a.md: no such file or directory\n");
    }
  }
  // With a note of that name where the cleaned path leads, that one is
  // read; the folder "sub" is then looked for there too.
  t.write("w/a.md", "[[y]]\n");
  for (int cpus : {1, 4}) {
    SCOPED_TRACE("processors " + std::to_string(cpus));
    testutil::RunOptions opt;
    opt.cpus = cpus;
    auto r = run({"-input", "lk/..", "-output", "."}, t.path() + "/w", opt);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Scraping lk/..\n[Parsing note] a => found: 1 links\n");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "panic: open sub: no such file or directory\n");
  }
}

TEST(Parallel, OutputThroughALinkAndBackIsTheFolderItNames) {
  TempDir t;
  for (int i = 0; i < 8; ++i) t.write("c/n" + std::to_string(i) + ".md", "[[t" + std::to_string(i) + "]]\n");
  char away[] = "/dev/shm/noteindex-test-XXXXXX";
  if (::mkdtemp(away) == nullptr) GTEST_SKIP() << "no /dev/shm here";
  const std::string sub = std::string(away) + "/sub";
  struct stat here, there;
  const bool apart = ::mkdir(sub.c_str(), 0755) == 0 && ::stat(t.path().c_str(), &here) == 0 &&
                     ::stat(away, &there) == 0 && here.st_dev != there.st_dev &&
                     ::symlink(sub.c_str(), (t.path() + "/lk").c_str()) == 0;
  struct Outcome {
    testutil::RunResult r;
    std::string links, content;
  };
  auto take = [&](const std::string& dir, testutil::RunResult r) {
    Outcome o{std::move(r), readFile(dir + "/linkIndex.json"), readFile(dir + "/contentIndex.json")};
    o.r.out = maskDuration(o.r.out);
    ::unlink((dir + "/linkIndex.json").c_str());
    ::unlink((dir + "/contentIndex.json").c_str());
    return o;
  };
  testutil::RunOptions one;
  one.cpus = 1;
  t.mkdir("expected");
  const Outcome want = take(t.path() + "/expected", run({"-input", "c", "-output", "expected", "-index"}, t.path(), one));
  std::vector<Outcome> got;
  for (int cpus : {1, 4, 0}) {
    testutil::RunOptions opt;
    opt.cpus = cpus;
    got.push_back(take(t.path(), run({"-input", "c", "-output", "lk/..", "-index"}, t.path(), opt)));
  }
  const bool nothingAway = readFile(sub + "/linkIndex.json") == "<missing>";
  ::unlink((t.path() + "/lk").c_str());
  ::rmdir(sub.c_str());
  ::rmdir(away);
  if (!apart) GTEST_SKIP() << "/dev/shm is on the file system of the test folder";

  ASSERT_EQ(want.r.status, 0) << want.r.err;
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i == 0 ? "one processor" : i == 1 ? "4 processors" : "all processors");
    EXPECT_EQ(got[i].r.status, 0) << got[i].r.err;
    EXPECT_EQ(got[i].r.out, want.r.out);
    EXPECT_EQ(got[i].links, want.links);
    EXPECT_EQ(got[i].content, want.content);
  }
  EXPECT_TRUE(nothingAway);
}

// On a disk whose room for the content index is held by the link index it
// replaces, the run waits for that room, on one processor and on several,
// every time, as a run that replaced each file in one step would have it.
TEST(Parallel, RoomOfTheReplacedLinkIndexServesTheContentIndex) {
  TempDir t;
  std::string body;
  for (int i = 0; i < 2000; ++i) body += "body text ";
  t.write("c/a.md", "[[b]]\n\n" + body + "\n");
  t.write("c/b.md", "[[a]]\n");
  t.mkdir("disk");
  constexpr long kDisk = 1 << 20, kOldLinks = 600 * 1024, kPage = 4096;
  for (int cpus : {1, 4}) {
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE("processors " + std::to_string(cpus) + ", round " + std::to_string(round));
      testutil::RunOptions opt;
      opt.cpus = cpus;
      opt.smallDisk = "disk";
      opt.smallDiskBytes = kDisk;
      // Two pages are free beside the old link index and a filler: room
      // for the new link index, not for the content index of 20 KB.
      opt.smallDiskFiles = {{"disk/linkIndex.json", kOldLinks}, {"disk/filler", kDisk - kOldLinks - 2 * kPage}};
      auto r = run({"-index", "-input", "c", "-output", "disk"}, t.path(), opt);
      if (r.status == 125) GTEST_SKIP() << "no right to mount a file system here";
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }
}

// On a disk with room for the link index but not for both files, a run on
// many threads fails at the content index, as the one-thread run does, which
// writes the files one after the other.
TEST(Parallel, NearlyFullDiskFailsAtTheSameFile) {
  TempDir t;
  const std::string body = [] {
    std::string b;
    for (int i = 0; i < 100; ++i) b += "body text ";
    return b;
  }();
  for (int i = 0; i < 2000; ++i) {
    t.write("c/n" + std::to_string(10000 + i) + ".md",
            "[[target" + std::to_string(i) + std::string(200, 'x') + "]]\n" + body + "\n");
  }
  t.mkdir("out");
  t.mkdir("disk");
  testutil::RunOptions one;
  one.cpus = 1;
  auto roomy = run({"-index", "-input", "c", "-output", "out"}, t.path(), one);
  ASSERT_EQ(roomy.status, 0) << roomy.err;
  const size_t links = readFile(t.path() + "/out/linkIndex.json").size();
  const size_t content = readFile(t.path() + "/out/contentIndex.json").size();
  for (int cpus : {1, 0}) {
    SCOPED_TRACE(cpus);
    testutil::RunOptions opt;
    opt.cpus = cpus;
    opt.smallDisk = "disk";
    opt.smallDiskBytes = static_cast<long>(links + content / 2);
    auto r = run({"-index", "-input", "c", "-output", "disk"}, t.path(), opt);
    if (r.status == 125) GTEST_SKIP() << "no right to mount a file system here";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "panic: write disk/contentIndex.json: no space left on device\n");
  }
}

}  // namespace
