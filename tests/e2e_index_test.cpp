// End to end with -index and with an ignore list: contentIndex.json, drafts,
// private folders and notes, through the built program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testutil.h"

using testutil::maskDuration;
using testutil::readFile;
using testutil::run;
using testutil::TempDir;

namespace {

// Sets a file's modification time (without following a symbolic link).
void setMtime(const std::string& path, time_t sec, long nsec, bool followLink = true) {
  // utimensat takes two times, access first and modification second, so both get the same value. A
  // failed ASSERT returns only from this helper: the failure is recorded, but the calling test
  // goes on.
  struct timespec ts[2];
  ts[0].tv_sec = sec;
  ts[0].tv_nsec = nsec;
  ts[1] = ts[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, followLink ? 0 : AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Title and content are pasted in as given, so callers pass them already escaped for JSON. `last`
// decides whether the record ends with a comma, and must be true for the final one alone.
std::string record(const std::string& key, const std::string& title, const std::string& content,
                   const std::string& time, bool last) {
  return "  \"" + key + "\": {\n    \"title\": \"" + title + "\",\n    \"content\": \"" + content +
         "\",\n    \"lastmodified\": \"" + time + "\",\n    \"tags\": null\n  }" + (last ? "\n" : ",\n");
}

TEST(EndToEndIndex, ContentRecords) {
  TempDir t;
  t.write("c/a.md", "---\ntitle: My Note\n---\n\nSome text\n");
  t.write("c/b.md", "# Heading\ntext");
  t.write("c/draft.md", "---\ndraft: yes\n---\n[[Kept]]\n");
  // Only the first `---` after the opening one closes the front matter; the second is a rule in
  // the body and must come out in the content.
  t.write("c/rule.md", "---\ntitle: A\n---\nIntro\n---\nMore\n");
  // The draft flag is a quoted, upper-case string here and a bare `yes` in draft.md; both must
  // count as true.
  t.write("c/year.md", "---\ntitle: 2021\ndraft: 'TRUE'\n---\n");
  // Dashes inside a title or a table row are no fence. The angle brackets and quotes check the
  // escaping in the index.
  t.write("c/table.md", "---\ntitle: \"a---b\"\n---\n| x | y |\n|---|---|\n| <1> | \"2\" |\n");
  t.write("elsewhere/real.md", "---\ntitle: Linked\n---\nthrough a link");
  // A relative link target is resolved from the folder that holds the link, c, hence the `../`.
  ASSERT_EQ(symlink("../elsewhere/real.md", (t.path() + "/c/link.md").c_str()), 0);
  const time_t when = 1622548800;  // 2021-06-01T12:00:00Z
  for (const char* n : {"c/a.md", "c/b.md", "c/draft.md", "c/rule.md", "c/year.md", "c/table.md"}) {
    setMtime(t.path() + "/" + n, when, 0);
  }
  // The 61 seconds and the half second give this note a time of its own, 12:01:01.5 UTC, which
  // shows that the time comes from the link's target and that fractions are kept.
  setMtime(t.path() + "/elsewhere/real.md", when + 61, 500000000);
  setMtime(t.path() + "/c/link.md", 0, 0, false);  // the link's own time must not be used

  testutil::RunOptions opt;
  // A POSIX TZ offset is what is added to local time to reach UTC, so zones east of it carry a
  // minus sign.
  opt.tz = "XYZ-5:30";  // five and a half hours east of UTC
  auto r = run({"-input", "c", "-index"}, t.path(), opt);
  ASSERT_EQ(r.status, 0) << r.err;
  // Drafts are parsed before they are ignored: draft.md's one link is the 1 in the total, and both
  // drafts make up the 2 ignored files.
  EXPECT_EQ(maskDuration(r.out),
            "Scraping c\n"
            "[Parsing note] /a => found: 0 links\n"
            "[Parsing note] /b => found: 0 links\n"
            "[Parsing note] /draft => found: 1 links\n"
            "[Ignored] draft.md\n"
            "[Parsing note] /link => found: 0 links\n"
            "[Parsing note] /rule => found: 0 links\n"
            "[Parsing note] /table => found: 0 links\n"
            "[Parsing note] /year => found: 0 links\n"
            "[Ignored] year.md\n"
            "[DONE] in <T>\n"
            "Ignored 2 private files \n"
            "Parsed 1 total links \n"
            "Removed 0 external and non-markdown links\n");
  // 12:00 UTC plus 5:30 is 17:30 local time; whole seconds are written without a fraction.
  const std::string at = "2021-06-01T17:30:00+05:30";
  // Records stand in key order, without the two drafts, and no newline follows the closing brace.
  // A doubled backslash here is a single one in the file.
  const std::string want = "{\n" + record("/a", "My Note", "Some text", at, false) +
                           record("/b", "Untitled Page", "# Heading\\ntext", at, false) +
                           record("/link", "Linked", "through a link", "2021-06-01T17:31:01.5+05:30", false) +
                           record("/rule", "A", "Intro\\n---\\nMore", at, false) +
                           record("/table", "a---b",
                                  "| x | y |\\n|---|---|\\n| \\u003c1\\u003e | \\\"2\\\" |", at, true) +
                           "}";
  EXPECT_EQ(readFile(t.path() + "/contentIndex.json"), want);
  EXPECT_NE(readFile(t.path() + "/linkIndex.json").find("\"/Kept\""), std::string::npos)
      << "a draft keeps its links";
}

// Two pairs of files share a key: a/index.md and a.md both give /a, and a space in a name becomes
// a hyphen. The walk meets folder `a` before `a.md`, and `My Note.md` before `My-Note.md` because
// a space sorts before a hyphen, so the second of each pair must remain.
TEST(EndToEndIndex, LaterNoteWithTheSameKeyWins) {
  TempDir t;
  t.write("content/a/index.md", "---\ntitle: From the folder\n---\n");
  t.write("content/a.md", "---\ntitle: From the file\n---\n");
  t.write("content/My Note.md", "---\ntitle: Spaced\n---\n");
  t.write("content/My-Note.md", "---\ntitle: Hyphenated\n---\n");
  auto r = run({"-input", "content", "-index"}, t.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string ci = readFile(t.path() + "/contentIndex.json");
  EXPECT_NE(ci.find("\"title\": \"From the file\""), std::string::npos) << ci;
  EXPECT_EQ(ci.find("From the folder"), std::string::npos) << ci;
  EXPECT_NE(ci.find("\"title\": \"Hyphenated\""), std::string::npos) << ci;
  EXPECT_EQ(ci.find("Spaced"), std::string::npos) << ci;
}

TEST(EndToEndIndex, LargeNoteKeepsItsFrontMatter) {
  TempDir t;
  std::string body;
  body.reserve(2'200'000);
  while (body.size() < 2'100'000) body += "A line of the body, with a [[link]] and *emphasis*.\n\n";
  t.write("n/big.md", "---\ntitle: Big\n---\n" + body + "---\nafter a rule\n");
  auto r = run({"-input", "n", "-index"}, t.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string ci = readFile(t.path() + "/contentIndex.json");
  EXPECT_NE(ci.find("\"title\": \"Big\""), std::string::npos);
  // The needle includes the quote that closes the content, so nothing may follow this text; the
  // note's final newline is trimmed.
  EXPECT_NE(ci.find("after a rule\",\n"), std::string::npos) << "the body runs to the end of the note";
}

// Patterns are matched from the root, so they begin with /content. One that names a folder drops
// its whole subtree and counts once: secret.md and private make 2, though three notes are left
// out.
TEST(EndToEndIndex, IgnoredFolderAndNote) {
  TempDir t;
  t.write("site/config.toml", "ignoreFiles = [\"/content/private\", \"/content/notes/s*.md\"]\n");
  t.write("site/content/private/a.md", "[[Leak]]");
  t.write("site/content/private/deeper/b.md", "[[Leak]]");
  t.write("site/content/notes/secret.md", "[[Leak]]");
  t.write("site/content/notes/open.md", "[[Open]]");
  t.mkdir("site/public");
  auto r = run({"-root", "site", "-input", "site/content", "-output", "site/public", "-index"}, t.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(maskDuration(r.out),
            "Scraping site/content\n"
            "[Parsing note] /notes/open => found: 1 links\n"
            "[Ignored] secret.md\n"
            "[Ignored] private\n"
            "[DONE] in <T>\n"
            "Ignored 2 private files \n"
            "Parsed 1 total links \n"
            "Removed 0 external and non-markdown links\n");
  EXPECT_EQ(readFile(t.path() + "/site/public/linkIndex.json").find("Leak"), std::string::npos);
  EXPECT_EQ(readFile(t.path() + "/site/public/contentIndex.json").find("Leak"), std::string::npos);
}

TEST(EndToEndIndex, RootWithPatternCharactersIsAPath) {
  TempDir t;
  t.write("my[site]/config.toml", "ignoreFiles = [\"/content/private/*\"]\n");
  t.write("my[site]/content/private/a.md", "[[Leak]]");
  t.write("my[site]/content/b.md", "[[Open]]");
  auto r = run({"-root", "my[site]", "-input", "my[site]/content"}, t.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(maskDuration(r.out),
            "Scraping my[site]/content\n"
            "[Parsing note] /b => found: 1 links\n"
            "[Ignored] a.md\n"
            "[DONE] in <T>\n"
            "Ignored 1 private files \n"
            "Parsed 1 total links \n"
            "Removed 0 external and non-markdown links\n");
}

// The unclosed array spoils the whole config, including the well-formed ignoreFiles line after it.
// The run still succeeds, and the note that line names is parsed.
TEST(EndToEndIndex, BrokenConfigIgnoresNothing) {
  TempDir t;
  t.write("site/config.toml", "title = \"x\"\nbroken = [\nignoreFiles = [\"/content/a.md\"]\n");
  t.write("site/content/a.md", "x");
  auto r = run({"-root", "site", "-input", "site/content"}, t.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[Parsing note] /a => found: 0 links\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Ignored 0 private files \n"), std::string::npos);
}

TEST(EndToEndIndex, WikiLinkRecords) {
  TempDir t;
  t.write("c/notes/My Note.md",
          "[[Other Note]] [[Other Note|see]] [[Other Note#Part two]] [[#]] [[notes/My Note]]\n"
          "[see [[X]]](n.md) `[[code]]` \\[[no]] ![[img]] [[R&D]] [[A&copy]]\n");
  auto r = run({"-input", "c"}, t.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Eight links found less one removed leaves the seven records compared below. The code span, the
  // escaped bracket and the embedded image give none.
  EXPECT_NE(r.out.find("[Parsing note] /notes/My Note => found: 8 links\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Removed 1 external and non-markdown links\n"), std::string::npos) << r.out;
  auto link = [](const std::string& target, const std::string& text) {
    return "    {\n      \"source\": \"/notes/My-Note\",\n      \"target\": \"" + target +
           "\",\n      \"text\": \"" + text + "\"\n    }";
  };
  std::string li = readFile(t.path() + "/linkIndex.json");
  // 14 is the length of the searched text, so `list` starts at the first record and runs to the
  // end of the file.
  std::string list = li.substr(li.find("\n  \"links\": [\n") + 14);
  // An outer link comes before the one nested in it, and its text leaves the inner one out: `see`,
  // then `X`. An ampersand is dropped from the target /RD but stays, escaped, in the text.
  EXPECT_EQ(list, link("/Other-Note", "Other Note") + ",\n" + link("/Other-Note", "see") + ",\n" +
                      link("/notes/My-Note", "notes/My Note") + ",\n" + link("/n", "see") + ",\n" +
                      link("/X", "X") + ",\n" + link("/RD", "R\\u0026D") + ",\n" +
                      link("/A", "A\\u0026copy") + "\n  ]\n}");
}

}  // namespace
