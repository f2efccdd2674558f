// End to end: the built program run on small folders, its standard output,
// standard error, exit status and files compared byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "testutil.h"
#include "usage_text.h"

using testutil::maskDuration;
using testutil::readFile;
using testutil::run;
using testutil::TempDir;

namespace {


// The expected standard error for help and for flag errors. The heading carries NOTEINDEX_BINARY
// exactly as defined for this build, so it must be the same text the program prints as its own
// name.
std::string usageFor() { return std::string("Usage of ") + NOTEINDEX_BINARY + ":\n" + kUsageOptions; }

// What a run that finds no links must write. The two maps are empty objects while the list is
// null, not [], and the text ends at the brace with no newline. The comparisons are byte for byte,
// so each of these details counts.
const char* const kEmptyLinkIndex =
    "{\n"
    "  \"index\": {\n"
    "    \"links\": {},\n"
    "    \"backlinks\": {}\n"
    "  },\n"
    "  \"links\": null\n"
    "}";

TEST(EndToEnd, OneNoteFromEndToEnd) {
  TempDir t;
  // One link of each kind: a wiki link, an external one and a relative markdown one. All three
  // count as found, the https link is then dropped, and two are left for the index.
  t.write("content/notes/My Note.md", "[[Other Note]] [site](https://site) [b](../b.md)\n");
  t.mkdir("out");
  auto r = run({"-input", "content", "-output", "out"}, t.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The time taken differs from run to run, so maskDuration puts <T> in its place. The space
  // before the newline in the "Ignored" and "Parsed" lines is part of the expected output.
  EXPECT_EQ(maskDuration(r.out),
            "Scraping content\n"
            "[Parsing note] /notes/My Note => found: 3 links\n"
            "[DONE] in <T>\n"
            "Ignored 0 private files \n"
            "Parsed 3 total links \n"
            "Removed 1 external and non-markdown links\n");
  // The space in the link becomes a hyphen in the target but stays in the text. These strings hold
  // the indentation used inside the "index" maps, and start at the brace because the surrounding
  // text supplies the first indent.
  const std::string other =
      "{\n"
      "          \"source\": \"/notes/My-Note\",\n"
      "          \"target\": \"/Other-Note\",\n"
      "          \"text\": \"Other Note\"\n"
      "        }";
  // The target loses .md and gains a leading slash, but ".." is not resolved: "../b.md" becomes
  // "/../b".
  const std::string b =
      "{\n"
      "          \"source\": \"/notes/My-Note\",\n"
      "          \"target\": \"/../b\",\n"
      "          \"text\": \"b\"\n"
      "        }";
  // Both links appear three times: by source, by target and in the flat list. The list and "links"
  // keep the order of the note, while the backlink keys stand in byte order, so "/../b" comes
  // before "/Other-Note" ('.' is lower than 'O'). The flat list is indented less, so its entries
  // are spelled out again.
  const std::string want =
      "{\n"
      "  \"index\": {\n"
      "    \"links\": {\n"
      "      \"/notes/My-Note\": [\n"
      "        " + other + ",\n"
      "        " + b + "\n"
      "      ]\n"
      "    },\n"
      "    \"backlinks\": {\n"
      "      \"/../b\": [\n"
      "        " + b + "\n"
      "      ],\n"
      "      \"/Other-Note\": [\n"
      "        " + other + "\n"
      "      ]\n"
      "    }\n"
      "  },\n"
      "  \"links\": [\n"
      "    {\n"
      "      \"source\": \"/notes/My-Note\",\n"
      "      \"target\": \"/Other-Note\",\n"
      "      \"text\": \"Other Note\"\n"
      "    },\n"
      "    {\n"
      "      \"source\": \"/notes/My-Note\",\n"
      "      \"target\": \"/../b\",\n"
      "      \"text\": \"b\"\n"
      "    }\n"
      "  ]\n"
      "}";
  EXPECT_EQ(readFile(t.path() + "/out/linkIndex.json"), want);
  // Without -index no content index is made. "<missing>" is what readFile gives for a file that is
  // not there.
  EXPECT_EQ(readFile(t.path() + "/out/contentIndex.json"), "<missing>");
}

TEST(EndToEnd, EmptyFolder) {
  TempDir t;
  t.mkdir("notes");
  // With no -output, the index files land in the working folder, here t.path().
  auto r = run({"-input", "notes", "-index"}, t.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(maskDuration(r.out),
            "Scraping notes\n[DONE] in <T>\nIgnored 0 private files \nParsed 0 total links \n"
            "Removed 0 external and non-markdown links\n");
  EXPECT_EQ(readFile(t.path() + "/linkIndex.json"), kEmptyLinkIndex);
  EXPECT_EQ(readFile(t.path() + "/contentIndex.json"), "{}");
}

TEST(EndToEnd, WalkOrderAndEntryPaths) {
  TempDir t;
  // Names picked for their sort order and their endings. Each folder is read in byte order of its
  // entry names: "B.md" before "a", then the folder "a" with all its contents, then "a.md", then
  // "a0.md". Sorting whole paths would differ, since '.' is lower than '/' and "c/a.md" would
  // precede "c/a/z.md". "b.txt", "notes.MD" and "a.md.bak" are passed over because the ending must
  // be exactly ".md"; a file named just ".md" counts as a note with an empty name.
  for (const char* n : {"c/a.md", "c/a0.md", "c/B.md", "c/a/z.md", "c/a/b/y.md", "c/b.txt", "c/notes.MD",
                        "c/a.md.bak", "c/.md"}) {
    t.write(n, "x");
  }
  auto r = run({"-input", "./c/", "-output", "."}, t.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // Entry paths are cleaned ("c/..."), so the root text "./c/" is not a
  // prefix of them and stays in the display paths.
  EXPECT_EQ(maskDuration(r.out),
            "Scraping ./c/\n"
            "[Parsing note] c/ => found: 0 links\n"
            "[Parsing note] c/B => found: 0 links\n"
            "[Parsing note] c/a/b/y => found: 0 links\n"
            "[Parsing note] c/a/z => found: 0 links\n"
            "[Parsing note] c/a => found: 0 links\n"
            "[Parsing note] c/a0 => found: 0 links\n"
            "[DONE] in <T>\n"
            "Ignored 0 private files \n"
            "Parsed 0 total links \n"
            "Removed 0 external and non-markdown links\n");
}

TEST(EndToEnd, RootThatIsOneNote) {
  TempDir t;
  // The input may be a file. Its path equals the root text, yet the display name is "x": cutting
  // the root off first would leave an empty name.
  t.write("x.md", "[a](b.md)");
  auto r = run({"-input", "x.md"}, t.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(maskDuration(r.out),
            "Scraping x.md\n[Parsing note] x => found: 1 links\n[DONE] in <T>\nIgnored 0 private files \n"
            "Parsed 1 total links \nRemoved 0 external and non-markdown links\n");
}

TEST(EndToEnd, FolderNamedLikeANoteIsWalked) {
  TempDir t;
  // The ending .md makes a note of a file, not of a folder: "x.md" is entered and the note inside
  // it is parsed.
  t.write("n/x.md/inner.md", "[[A]]");
  // A link with a note's name that leads to a folder is neither read nor entered. It would
  // otherwise add a line, an error or a second copy of inner.md, and the expected output has one
  // note.
  ASSERT_EQ(symlink("x.md", (t.path() + "/n/link.md").c_str()), 0);
  auto r = run({"-input", "n"}, t.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(maskDuration(r.out),
            "Scraping n\n[Parsing note] /x.md/inner => found: 1 links\n[DONE] in <T>\n"
            "Ignored 0 private files \nParsed 1 total links \nRemoved 0 external and non-markdown links\n");
}

TEST(EndToEnd, SymbolicLinkToANoteIsReadThrough) {
  TempDir t;
  // The target ends in .txt, so it is the name of the link, y.md, that makes it a note, while the
  // text comes from the target.
  t.write("real/target.txt", "[[Through]]");
  t.mkdir("n");
  ASSERT_EQ(symlink("../real/target.txt", (t.path() + "/n/y.md").c_str()), 0);
  auto r = run({"-input", "n"}, t.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[Parsing note] /y => found: 1 links\n"), std::string::npos) << r.out;
}

// A run that must fail. wantOut is the whole standard output with the duration masked; wantPanic
// is the first line of standard error, newline included.
struct AbortCase {
  const char* name;
  std::vector<std::string> args;
  const char* wantOut;
  const char* wantPanic;
};

TEST(EndToEnd, Aborts) {
  TempDir t;
  t.write("ok/a.md", "[[A]]");
  t.mkdir("dangling");
  t.write("dangling/a.md", "x");
  // "a.md" is read before "y.md", so its line is already printed when opening the dangling link
  // fails.
  ASSERT_EQ(symlink("nowhere.md", (t.path() + "/dangling/y.md").c_str()), 0);
  // The cases stop at different stages: a bad root fails right after the "Scraping" line, a bad
  // note in the middle of the walk, and a missing output folder after the totals, because the
  // output is opened last. The slash in "out/" is not doubled in the message.
  const AbortCase cases[] = {
      {"missing input", {"-input", "notes"}, "Scraping notes\n", "panic: lstat notes: no such file or directory\n"},
      {"empty input", {"-input="}, "Scraping \n", "panic: lstat : no such file or directory\n"},
      {"dangling link",
       {"-input", "dangling"},
       "Scraping dangling\n[Parsing note] /a => found: 0 links\n",
       "panic: open dangling/y.md: no such file or directory\n"},
      {"missing output folder",
       {"-input", "ok", "-output", "out/"},
       "Scraping ok\n[Parsing note] /a => found: 1 links\n[DONE] in <T>\nIgnored 0 private files \n"
       "Parsed 1 total links \nRemoved 0 external and non-markdown links\n",
       "panic: open out/linkIndex.json: no such file or directory\n"},
  };
  for (const AbortCase& c : cases) {
    auto r = run(c.args, t.path());
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(maskDuration(r.out), c.wantOut) << c.name;
    // Compares the first line and leaves out whatever follows it. With no newline at all, find
    // gives npos, npos + 1 wraps to 0, and the empty text fails the comparison.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.wantPanic) << c.name;
  }
}

TEST(EndToEnd, UnreadableFolderAbortsAfterWhatCameBefore) {
  TempDir t;
  t.write("n/a.md", "[[A]]");
  t.write("n/b/secret.md", "x");
  t.write("n/c.md", "x");
  // Lets the unprivileged run reach the folder. It comes before the chmod so that mode 0 is the
  // last one set on n/b.
  testutil::openUp(t.path());
  ASSERT_EQ(chmod((t.path() + "/n/b").c_str(), 0), 0);
  testutil::RunOptions opt;
  // Root is not held back by mode bits, so the run must give up its privileges for the folder to
  // be unreadable.
  opt.unprivileged = true;
  // The output folder does not exist either, but the message must name n/b: the walk fails before
  // any output is opened. "c.md" comes after "b" and gets no line.
  auto r = run({"-input", "n", "-output", "/nonexistent"}, t.path(), opt);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "Scraping n\n[Parsing note] /a => found: 1 links\n");
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "panic: open n/b: permission denied\n");
}

TEST(EndToEnd, IndexFilesReplacedWholeAndOldContentIndexKept) {
  TempDir t;
  t.write("n/a.md", "nothing");
  // Far longer than the new index, so leftover bytes would show if the old file were overwritten
  // without being cut.
  t.write("out/linkIndex.json", std::string(10000, 'x'));
  t.write("out/contentIndex.json", "old");
  // An unusual mode, checked again at the end: the replaced file must keep it and not fall back to
  // a default one.
  ASSERT_EQ(chmod((t.path() + "/out/linkIndex.json").c_str(), 0600), 0);
  auto r = run({"-input", "n", "-output", "out"}, t.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(t.path() + "/out/linkIndex.json"), kEmptyLinkIndex);
  // A run without -index leaves an existing content index alone, even though it may no longer
  // match the link index.
  EXPECT_EQ(readFile(t.path() + "/out/contentIndex.json"), "old");
  struct stat st;
  ASSERT_EQ(stat((t.path() + "/out/linkIndex.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(EndToEnd, ReadOnlyOutputFolderKeepsTheOldIndex) {
  TempDir t;
  t.write("n/a.md", "[[A]]");
  t.write("out/linkIndex.json", "old");
  testutil::openUp(t.path());
  // Mode 0555 stops the run from making files in the folder. The message must still name
  // linkIndex.json, not some temporary name.
  ASSERT_EQ(chmod((t.path() + "/out").c_str(), 0555), 0);
  testutil::RunOptions opt;
  opt.unprivileged = true;
  auto r = run({"-input", "n", "-output", "out"}, t.path(), opt);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "panic: open out/linkIndex.json: permission denied\n");
  EXPECT_EQ(readFile(t.path() + "/out/linkIndex.json"), "old");
  EXPECT_EQ(readFile(t.path() + "/out/contentIndex.json"), "<missing>");
}

// `notes` notes of two links each in "n", and a run over them into "plain"
// on `cpus` processors (0: all), for a test's other runs to be compared with.
testutil::RunResult notesAndPlainRun(TempDir& t, int notes, int cpus) {
  // Every note has the same two links, so n notes give 2n links. The comparison run uses -index,
  // so "plain" ends up with both index files.
  for (int i = 0; i < notes; ++i) t.write("n/" + std::to_string(i) + ".md", "[[a]] [b](c.md)");
  t.mkdir("plain");
  testutil::RunOptions opt;
  opt.cpus = cpus;
  return run({"-input", "n", "-output", "plain", "-index"}, t.path(), opt);
}

// Index files the run may write, in a folder where it may not make or
// replace files: a folder it may not write in, and a shared one that lets
// only owners remove files (sticky, as /tmp). They are written in place.
TEST(EndToEnd, WritableIndexFilesThatCannotBeReplaced) {
  // The two modes refuse at different steps. In 0555 no new file can be made; in 01777 one can,
  // but it cannot be renamed over a file that belongs to another user.
  for (mode_t folderMode : {mode_t{0555}, mode_t{01777}}) {
    for (int cpus : {1, 4}) {
      // The mode shows in decimal in a failure: 0555 is 365 and 01777 is 1023.
      SCOPED_TRACE(std::to_string(folderMode) + " " + std::to_string(cpus));
      TempDir t;
      auto want = notesAndPlainRun(t, 30, cpus);
      ASSERT_EQ(want.status, 0) << want.err;
      testutil::RunOptions opt;
      opt.cpus = cpus;

      // Longer than the index of 60 links, so writing in place must also shorten the file; "old"
      // below is the opposite case, where the file must grow.
      t.write("out/linkIndex.json", std::string(50000, 'x'));
      t.write("out/contentIndex.json", "old");
      testutil::openUp(t.path());
      for (const char* name : {"/out/linkIndex.json", "/out/contentIndex.json"}) {
        // Write permission for everyone is what lets the unprivileged run change files it does not
        // own.
        ASSERT_EQ(chmod((t.path() + name).c_str(), 0666), 0);
      }
      // Set last, once the files are in place and openUp has run.
      ASSERT_EQ(chmod((t.path() + "/out").c_str(), folderMode), 0);
      opt.unprivileged = true;
      auto r = run({"-input", "n", "-output", "out", "-index"}, t.path(), opt);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(maskDuration(r.out), maskDuration(want.out));
      EXPECT_EQ(readFile(t.path() + "/out/linkIndex.json"), readFile(t.path() + "/plain/linkIndex.json"));
      EXPECT_EQ(readFile(t.path() + "/out/contentIndex.json"), readFile(t.path() + "/plain/contentIndex.json"));
      // The two index files and nothing else, so a temporary file that could not be renamed must
      // have been removed.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path() + "/out"), {}), 2);
      struct stat st;
      ASSERT_EQ(stat((t.path() + "/out/linkIndex.json").c_str(), &st), 0);
      // The owner is still the user running the test. A replacement made by the unprivileged run
      // would belong to that other user, so this shows the file was written in place.
      EXPECT_EQ(st.st_uid, ::geteuid());
      EXPECT_EQ(st.st_mode & 0777, 0666u);
      // Gives the owner write access again, so that the folder's contents can be removed.
      ASSERT_EQ(chmod((t.path() + "/out").c_str(), 0755), 0);
    }
  }
  // A folder marked append-only takes new files but lets none go: nothing
  // made for the run may be left in it, and a file not there yet is made.
  {
    TempDir t;
    auto want = notesAndPlainRun(t, 30, 0);
    ASSERT_EQ(want.status, 0) << want.err;
    t.write("out/linkIndex.json", "old");
    const std::string out = t.path() + "/out";
    // Setting the attribute needs privileges and a file system that supports it. When chattr
    // fails, the case is skipped with a note and the test goes on.
    if (std::system(("chattr +a '" + out + "' 2>/dev/null").c_str()) == 0) {
      // No unprivileged option here: the append-only attribute binds root as well.
      auto r = run({"-input", "n", "-output", "out", "-index"}, t.path());
      // Counted while the folder is still append-only. The attribute is then taken off before the
      // other checks, since nothing in the folder can be deleted while it is set.
      const int entries = static_cast<int>(std::distance(std::filesystem::directory_iterator(out), {}));
      EXPECT_EQ(std::system(("chattr -a '" + out + "'").c_str()), 0);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(readFile(out + "/linkIndex.json"), readFile(t.path() + "/plain/linkIndex.json"));
      EXPECT_EQ(readFile(out + "/contentIndex.json"), readFile(t.path() + "/plain/contentIndex.json"));
      EXPECT_EQ(entries, 2);
    } else {
      std::cerr << "no append-only folder here: that case is not run\n";
    }
  }
  // A file that is not there yet cannot be made in such a folder.
  TempDir t;
  t.write("n/a.md", "[[A]]");
  t.write("out/linkIndex.json", "old");
  testutil::openUp(t.path());
  // The link index can be written in place, but the folder refuses the content index, which does
  // not exist yet.
  ASSERT_EQ(chmod((t.path() + "/out/linkIndex.json").c_str(), 0666), 0);
  ASSERT_EQ(chmod((t.path() + "/out").c_str(), 0555), 0);
  testutil::RunOptions opt;
  opt.unprivileged = true;
  auto r = run({"-input", "n", "-output", "out", "-index"}, t.path(), opt);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "panic: open out/contentIndex.json: permission denied\n");
  // The link index is written first and is not put back when the content index fails, so the run
  // ends with status 2 and one new file.
  EXPECT_NE(readFile(t.path() + "/out/linkIndex.json"), "old");
  EXPECT_EQ(readFile(t.path() + "/out/contentIndex.json"), "<missing>");
  ASSERT_EQ(chmod((t.path() + "/out").c_str(), 0755), 0);
}

TEST(EndToEnd, IndexPathThatIsAFolder) {
  TempDir t;
  t.write("n/a.md", "x");
  // Makes a folder where the index file should go.
  t.mkdir("out/linkIndex.json");
  auto r = run({"-input", "n", "-output", "out", "-index"}, t.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "panic: open out/linkIndex.json: is a directory\n");
  // A failure on the link index ends the run before the content index is made.
  EXPECT_EQ(readFile(t.path() + "/out/contentIndex.json"), "<missing>");
}

// Index files reached through symbolic links (a site that keeps them
// elsewhere) are replaced where the links lead; the links stay, on one
// processor and on several.
TEST(EndToEnd, IndexFilesThroughSymbolicLinks) {
  for (int cpus : {1, 4}) {
    SCOPED_TRACE(cpus);
    TempDir t;
    auto want = notesAndPlainRun(t, 40, cpus);
    ASSERT_EQ(want.status, 0) << want.err;
    testutil::RunOptions opt;
    opt.cpus = cpus;

    t.write("site/data/links.json", "old");
    // The mode belongs to the file the link leads to, and must survive the replacement there.
    ASSERT_EQ(chmod((t.path() + "/site/data/links.json").c_str(), 0600), 0);
    t.mkdir("out");
    // A relative link read from its own folder; the content index's link
    // leads to a name not yet taken, through a second link.
    ASSERT_EQ(symlink("../site/data/links.json", (t.path() + "/out/linkIndex.json").c_str()), 0);
    // The chain is out/contentIndex.json to site/data/via to site/data/content.json. The first
    // link is absolute; the second is relative and is read from site/data, not from "out" or the
    // working folder.
    ASSERT_EQ(symlink((t.path() + "/site/data/via").c_str(), (t.path() + "/out/contentIndex.json").c_str()), 0);
    ASSERT_EQ(symlink("content.json", (t.path() + "/site/data/via").c_str()), 0);
    auto r = run({"-input", "n", "-output", "out", "-index"}, t.path(), opt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(maskDuration(r.out), maskDuration(want.out));
    struct stat st;
    for (const char* name : {"/out/linkIndex.json", "/out/contentIndex.json", "/site/data/via"}) {
      // lstat looks at the link itself. With stat the check would see the file behind it and could
      // not tell whether the link had been replaced.
      ASSERT_EQ(lstat((t.path() + name).c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
    }
    EXPECT_EQ(readFile(t.path() + "/site/data/links.json"), readFile(t.path() + "/plain/linkIndex.json"));
    EXPECT_EQ(readFile(t.path() + "/site/data/content.json"), readFile(t.path() + "/plain/contentIndex.json"));
    ASSERT_EQ(stat((t.path() + "/site/data/links.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing else is left in either folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path() + "/site/data"), {}), 3);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path() + "/out"), {}), 2);
  }
}

// One command line that ends in the usage text, with the exit status and the message expected
// before it.
struct FlagCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string err;  // before the usage text; "-" for a run
};

TEST(EndToEnd, CommandLine) {
  TempDir t;
  t.write("notes/a.md", "x");
  // Help in any form, even with a value, ends with status 0; the errors end with 2. Flag names are
  // case-sensitive, so -Index is unknown, and one or two dashes are accepted but not three.
  const FlagCase cases[] = {
      {"help", {"-h"}, 0, ""},
      {"long help", {"--help"}, 0, ""},
      {"help with value", {"-help=x"}, 0, ""},
      {"unknown", {"-Index"}, 2, "flag provided but not defined: -Index\n"},
      {"bad syntax", {"---x"}, 2, "bad flag syntax: ---x\n"},
      {"bad syntax equals", {"-=x"}, 2, "bad flag syntax: -=x\n"},
      {"missing value", {"-input"}, 2, "flag needs an argument: -input\n"},
      {"bad bool", {"-index=yes"}, 2, "invalid boolean value \"yes\" for -index: parse error\n"},
  };
  for (const FlagCase& c : cases) {
    auto r = run(c.args, t.path());
    EXPECT_EQ(r.status, c.status) << c.name;
    // Not even the "Scraping" line may appear: the command line is settled before any work starts.
    // The usage goes to standard error for help too.
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err + usageFor()) << c.name;
  }
}

TEST(EndToEnd, CommandLineStopsAtFirstNonFlag) {
  TempDir t;
  t.write("notes/a.md", "x");
  t.mkdir("out");
  // "false" ends the parsing, so -output is never read and the switch is on.
  auto r = run({"-input", "notes", "-index", "false", "-output", "out"}, t.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // The first character is enough to show that the content index was made, and made in the working
  // folder.
  EXPECT_EQ(readFile(t.path() + "/contentIndex.json").substr(0, 1), "{");
  EXPECT_EQ(readFile(t.path() + "/out/linkIndex.json"), "<missing>");
}

}  // namespace

namespace {

// The sample site that the README indexes: its link index is checked in.
TEST(EndToEnd, SampleSite) {
  TempDir t;
  const std::string src = testutil::sourceDir();
  auto r = run({"-root", src + "/examples", "-input", src + "/examples/content", "-output", t.path(), "-index"},
               t.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string want = readFile(src + "/tests/fixtures/examples/stdout.txt");
  // The path of the source folder depends on where it is checked out, so it is cut from both texts
  // before they are compared.
  for (size_t at; (at = want.find(src)) != std::string::npos;) want.replace(at, src.size(), "");
  std::string got = maskDuration(r.out);
  for (size_t at; (at = got.find(src + "/")) != std::string::npos;) got.replace(at, src.size() + 1, "");
  EXPECT_EQ(got, want);
  EXPECT_EQ(readFile(t.path() + "/linkIndex.json"), readFile(src + "/tests/fixtures/examples/linkIndex.json"));
  std::string ci = readFile(t.path() + "/contentIndex.json");
  // The content index is not compared whole; these checks probe one entry that must be there and
  // two texts that must not.
  EXPECT_NE(ci.find("\"/notes/Getting-Started\": {\n    \"title\": \"Getting Started\","), std::string::npos);
  EXPECT_EQ(ci.find("Unfinished"), std::string::npos) << "a draft is left out";
  EXPECT_EQ(ci.find("Secret"), std::string::npos) << "an ignored folder is left out";
}

}  // namespace

namespace {

// The number of entries in a folder (temporary files included).
int countFiles(const std::string& dir) {
  int n = 0;
  // -A lists dot files but not "." and "..", so a hidden temporary file is counted too.
  std::string cmd = "ls -A '" + dir + "' | wc -l";
  FILE* p = popen(cmd.c_str(), "r");
  if (p) {
    // -1 marks output that is not a number. If the command cannot be started the result stays 0;
    // neither value equals a count the tests expect.
    if (fscanf(p, "%d", &n) != 1) n = -1;
    pclose(p);
  }
  return n;
}

// A disk that fills while the index is written: the old files stay whole
// and no temporary file is left behind.
TEST(EndToEnd, FullDiskKeepsTheOldIndex) {
  TempDir t;
  std::string note;
  // 3000 links, each written as several lines of JSON, come to well over the limit of 65536 bytes
  // set below.
  for (int i = 0; i < 3000; ++i) note += "[[Note number " + std::to_string(i) + "]]\n";
  t.write("n/a.md", note);
  t.write("out/linkIndex.json", "old links");
  t.write("out/contentIndex.json", "old content");
  testutil::RunOptions opt;
  // A limit on file size stands in for the full disk: a write past it fails part of the way
  // through, here with "file too large".
  opt.fileSizeLimit = 64 * 1024;
  auto r = run({"-input", "n", "-output", "out", "-index"}, t.path(), opt);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "panic: write out/linkIndex.json: file too large\n");
  EXPECT_EQ(readFile(t.path() + "/out/linkIndex.json"), "old links");
  // The content index is not touched once the link index has failed, so the old pair still belongs
  // together.
  EXPECT_EQ(readFile(t.path() + "/out/contentIndex.json"), "old content");
  EXPECT_EQ(countFiles(t.path() + "/out"), 2);

  // The link index fits, the content index does not: the first is new, the
  // second still the old one.
  std::string body(100 * 1024, 'x');
  t.write("m/big.md", body);
  // Uses the same "out" as the first half, so the old files it starts from are the ones that
  // survived there.
  r = run({"-input", "m", "-output", "out", "-index"}, t.path(), opt);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "panic: write out/contentIndex.json: file too large\n");
  EXPECT_EQ(readFile(t.path() + "/out/linkIndex.json"), kEmptyLinkIndex);
  EXPECT_EQ(readFile(t.path() + "/out/contentIndex.json"), "old content");
  EXPECT_EQ(countFiles(t.path() + "/out"), 2);
}

// Under "ulimit -f" from a shell, which leaves the signal for a write past
// the limit as it is, the run still ends with its message, on one processor
// and on several.
TEST(EndToEnd, FileSizeLimitEndsWithAMessage) {
  TempDir t;
  std::string note;
  for (int i = 0; i < 3000; ++i) note += "[[Note number " + std::to_string(i) + "]]\n";
  // Eight copies make 24000 links and give the run on four processors several notes to share.
  for (int i = 0; i < 8; ++i) t.write("n/a" + std::to_string(i) + ".md", note);
  t.write("out/linkIndex.json", "old links");
  // Both runs use one folder. The first must leave the old index whole, or the second would not
  // start from the same state.
  for (int cpus : {1, 4}) {
    SCOPED_TRACE(cpus);
    testutil::RunOptions opt;
    opt.fileSizeLimit = 64 * 1024;
    // By default the signal for a write past the limit kills the process. The expected status 2
    // and message show that the program itself keeps that from happening.
    opt.fileSizeSignalIgnored = false;
    opt.cpus = cpus;
    auto r = run({"-input", "n", "-output", "out"}, t.path(), opt);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "panic: write out/linkIndex.json: file too large\n");
    EXPECT_EQ(readFile(t.path() + "/out/linkIndex.json"), "old links");
    // The old link index alone: -index is not given, and the half-written file must be gone.
    EXPECT_EQ(countFiles(t.path() + "/out"), 1);
  }
}

}  // namespace
