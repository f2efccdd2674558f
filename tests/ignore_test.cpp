/*
 * Checks how the ignoreFiles setting of a site becomes a set of paths. ignorePatterns turns the
 * text of a TOML document into a list of pattern strings, and tomlDepthWithin tells whether a
 * document nests no deeper than a limit. getIgnoredFiles takes a site root, reads config.toml
 * below it and returns the paths that match root plus pattern. The first tests pass strings only;
 * the later ones build a small site in a scratch directory and compare sets. A relative root is
 * resolved against the working directory, so those tests hold a WorkingDir during the call.
 */
#include "ignore.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>
#include "scratch_dir.h"

namespace {

using Strings = std::vector<std::string>;

// The result is all or nothing for the document: a value of the wrong type, one element that is
// not a string, or a syntax error anywhere gives an empty list. The key counts only at the top
// level and matches without regard to ASCII case; with several spellings present, the first one
// wins.
TEST(Ignore, PatternsFromToml) {
  struct Row {
    const char* name;
    // A std::string and not a C string, because the NUL row carries a zero byte that would
    // otherwise end the text early.
    std::string doc;
    Strings want;
  };
  const Row rows[] = {
      {"array of strings", "ignoreFiles = [\"/content/private/*\", \"/a.md\"]\n",
       {"/content/private/*", "/a.md"}},
      {"among other keys", "title = \"Site\"\nbaseURL = 'https://x/'\nignoreFiles = ['/x']\n[params]\ny = 1\n",
       {"/x"}},
      {"multi-line array with comments", "ignoreFiles = [\n  \"/a\", # first\n  '/b',\n]\n", {"/a", "/b"}},
      {"all upper case", "IGNOREFILES = [\"/a\"]\n", {"/a"}},
      {"all lower case", "ignorefiles = [\"/a\"]\n", {"/a"}},
      {"quoted key", "\"ignoreFiles\" = [\"/a\"]\n", {"/a"}},
      {"first of several matching keys", "ignorefiles = [\"/first\"]\nignoreFiles = [\"/second\"]\n", {"/first"}},
      {"empty array", "ignoreFiles = []\n", {}},
      {"no such key", "title = \"x\"\n", {}},
      {"empty document", "", {}},
      {"string instead of array", "ignoreFiles = \"/content/private/*\"\n", {}},
      {"array holding a number", "ignoreFiles = [\"/a\", 1]\n", {}},
      {"array holding an array", "ignoreFiles = [[\"/a\"]]\n", {}},
      {"number", "ignoreFiles = 3\n", {}},
      {"boolean", "ignoreFiles = true\n", {}},
      {"date", "ignoreFiles = 1979-05-27\n", {}},
      {"inline table", "ignoreFiles = { a = \"/a\" }\n", {}},
      {"table", "[ignoreFiles]\na = \"/a\"\n", {}},
      {"dotted key makes a table", "ignoreFiles.a = [\"/a\"]\n", {}},
      {"key inside a table", "[params]\nignoreFiles = [\"/a\"]\n", {}},
      {"key inside an array of tables", "[[menu]]\nignoreFiles = [\"/a\"]\n", {}},
      {"syntax error elsewhere", "ignoreFiles = [\"/a\"]\ntitle = \n", {}},
      {"syntax error later in a table", "ignoreFiles = [\"/a\"]\n[params]\nx = [1,\n", {}},
      {"duplicate key elsewhere", "ignoreFiles = [\"/a\"]\nx = 1\nx = 2\n", {}},
      {"invalid UTF-8", "ignoreFiles = [\"/a\"]\ntitle = \"\xFF\"\n", {}},
      {"NUL byte", std::string("ignoreFiles = [\"/a\"]\n") + '\0', {}},
      // ASCII letters only: a dotless i or a Kelvin sign does not fold.
      {"dotless i", "\"\xC4\xB1gnoreFiles\" = [\"/a\"]\n", {}},
      {"Kelvin sign", "\"ignoreFiles\xE2\x84\xAA\" = [\"/a\"]\n", {}},
      {"escapes in strings", "ignoreFiles = [\"/a\\u00e9\", '/b\\c']\n", {"/a\xC3\xA9", "/b\\c"}},
      {"malformed patterns are still strings", "ignoreFiles = [\"[\", \"\\\\\", \"[]\"]\n", {"[", "\\", "[]"}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ignorePatterns(r.doc), r.want) << r.name;
  }
}

TEST(Ignore, DepthScan) {
  struct Row {
    const char* name;
    const char* doc;
    // The limit is inclusive: a.b.c has depth 3, so it passes with 3 and fails with 2.
    size_t limit;
    bool want;
  };
  // Each key part and each open bracket or brace adds a level, and an array-of-tables header costs
  // one more than a plain one. So [a.b] with c is 2 + 1 = 3, and [[a.b]] with c is 4. Strings and
  // comments add nothing. Dots in bare values do count, so the result may be too high: a = b.c.d.e
  // comes to 4, and 1.5 costs one extra level.
  const Row rows[] = {
      {"flat key", "a = 1\n", 1, true},
      {"dotted key", "a.b.c = 1\n", 3, true},
      {"dotted key too deep", "a.b.c = 1\n", 2, false},
      {"dotted key with blanks", "a . b . c = 1\n", 2, false},
      {"quoted key dots are not separators", "\"a.b.c\" = 1\n", 1, true},
      {"header", "[a.b]\nc = 1\n", 3, true},
      {"header too deep", "[a.b]\nc = 1\n", 2, false},
      {"array of tables", "[[a.b]]\nc = 1\n", 4, true},
      {"array of tables too deep", "[[a.b]]\nc = 1\n", 3, false},
      {"a new header starts from the root", "[a.b.c]\n[d]\ne.f = 1\n", 3, true},
      {"arrays", "a = [[[1]]]\n", 4, true},
      {"arrays too deep", "a = [[[1]]]\n", 3, false},
      {"inline tables", "a = {b = {c.d = 1}}\n", 4, true},
      {"inline tables too deep", "a = {b = {c.d = 1}}\n", 3, false},
      {"closed arrays do not add up", "a = [[1], [2], [3]]\nb = [[4]]\n", 3, true},
      {"multi-line array", "a = [\n  [1],\n  [2],\n]\nb = 1\n", 3, true},
      {"brackets in strings", "a = \"[[[[{{{{\"\nb = '[[[['\n", 1, true},
      {"brackets in multi-line strings", "a = \"\"\"\n[[[[\n\"\"\" \nb = '''\n{{{{'''\n", 1, true},
      {"quotes ending a multi-line string", "a = \"\"\"x\"\"\"\"\"\nb.c = 1\n", 2, true},
      {"escaped quote in string", "a = \"x\\\"[[[[\"\nb = 1\n", 1, true},
      {"backslash ends a literal string", "a = 'C:\\'\nb = 1\n", 1, true},
      {"brackets in comments", "# [[[[ {{{{ a.b.c.d\na = 1 # [[[[\n", 1, true},
      {"floats and times count at most one", "a = 1.5\nb = 07:32:00.999\n", 2, true},
      {"dotted word in a value counts", "a = b.c.d.e\n", 3, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(tomlDepthWithin(r.doc, r.limit), r.want) << r.name;
  }
}

TEST(Ignore, DeepDocumentsAreRefusedNotCrashedOn) {
  // The reader itself survived about 100,000 dotted elements in a release
  // build and crashed on a million.
  const size_t deep = 1000000;
  // Each document below also holds a well-formed ignoreFiles line. An empty result therefore shows
  // that the whole document was refused, not that the key was absent.
  std::string keyed;
  for (size_t i = 0; i < deep; ++i) keyed += "a.";
  keyed += "b = 1\nignoreFiles = [\"/a\"]\n";
  std::string header = "[";
  for (size_t i = 0; i < deep; ++i) header += "a.";
  header += "b]\n";
  // Brackets and braces are nested n deep and closed properly, so depth is the only thing wrong
  // with these two documents.
  const size_t n = 100000;
  const std::string arrays = "ignoreFiles = [\"/a\"]\nx = " + std::string(n, '[') + std::string(n, ']') + "\n";
  std::string tables = "ignoreFiles = [\"/a\"]\nx = ";
  for (size_t i = 0; i < n; ++i) tables += "{a = ";
  tables += "1" + std::string(n, '}') + "\n";
  EXPECT_EQ(ignorePatterns(keyed), Strings{});
  EXPECT_EQ(ignorePatterns("ignoreFiles = [\"/a\"]\n" + header), Strings{});
  EXPECT_EQ(ignorePatterns(arrays), Strings{});
  EXPECT_EQ(ignorePatterns(tables), Strings{});
  // Nesting an ordinary site never reaches is still read.
  std::string modest = "ignoreFiles = [\"/a\"]\n[";
  // By the counting in DepthScan this document reaches 57: 51 header parts, one for v, four
  // brackets and one for the dot in 1.5.
  for (int i = 0; i < 50; ++i) modest += "t.";
  modest += "u]\nv = [[[[1.5]]]]\n";
  EXPECT_EQ(ignorePatterns(modest), Strings{"/a"});
}

using TempDir = ScratchDir;

// The temporary stream is destroyed at the end of the statement, so the file is flushed and closed
// before the caller reads it. Opening it also truncates, which lets tests replace a config by
// writing again.
void write(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

using Set = std::set<std::string>;

// Gives both sides of a comparison the same ordered type, so the order in which matches were found
// plays no part.
Set asSet(const TextSet& s) { return Set(s.begin(), s.end()); }

// site/config.toml, site/content/{hidden.md, private/{a.md, b.md}}, site/public.
void makeSite(const std::string& site, const std::string& config) {
  // The folders come first, because an ofstream does not create missing parents and write would
  // fail without a sign.
  std::filesystem::create_directories(site + "/content/private");
  std::filesystem::create_directories(site + "/public");
  write(site + "/config.toml", config);
  write(site + "/content/hidden.md", "x");
  write(site + "/content/private/a.md", "x");
  write(site + "/content/private/b.md", "x");
}

TEST(Ignore, SetFromSiteConfig) {
  TempDir tmp;
  // With an empty path the site would be built at /site in the real file system, so the test must
  // stop here.
  ASSERT_FALSE(tmp.path.empty());
  const std::string site = tmp.path + "/site";
  makeSite(site, "ignoreFiles = [\"/content/private/*\"]\n");
  {
    WorkingDir cwd(site + "/public");
    // Results keep the root they were asked with: from public, the root ".." gives paths that
    // start with "../content".
    EXPECT_EQ(asSet(getIgnoredFiles("..")), (Set{"../content/private/a.md", "../content/private/b.md"}));
  }
  {
    WorkingDir cwd(tmp.path);
    // The file name is glued on: "site/" reads "site//config.toml".
    EXPECT_EQ(asSet(getIgnoredFiles("site/")), (Set{"site/content/private/a.md", "site/content/private/b.md"}));
    // Paths found through a wildcard come back cleaned, so the leading "./" is gone here and the
    // double slash of "site/" is gone above.
    EXPECT_EQ(asSet(getIgnoredFiles("./site")), (Set{"site/content/private/a.md", "site/content/private/b.md"}));
    // A root that does not exist gives an empty set.
    EXPECT_EQ(asSet(getIgnoredFiles("missing")), Set{});
  }
}

TEST(Ignore, PatternCases) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  const std::string site = tmp.path + "/site";
  makeSite(site, "");
  // The link target does not exist. A name counts as a match when the entry itself is there,
  // whether or not the link leads anywhere.
  ASSERT_EQ(::symlink("gone", (site + "/content/dangling.md").c_str()), 0);
  WorkingDir cwd(site + "/public");
  struct Row {
    const char* name;
    const char* config;
    Set want;
  };
  const Row rows[] = {
      {"redundant dot is cleaned", "ignoreFiles = ['/./content/private/*']", {"../content/private/a.md", "../content/private/b.md"}},
      {"literal as concatenated", "ignoreFiles = ['/content/hidden.md']", {"../content/hidden.md"}},
      {"literal uncleaned", "ignoreFiles = ['/content//hidden.md']", {"../content//hidden.md"}},
      {"dangling link", "ignoreFiles = ['/content/dangling.md']", {"../content/dangling.md"}},
      {"folder itself only", "ignoreFiles = ['/content/pri*']", {"../content/private"}},
      {"no leading slash", "ignoreFiles = ['content/private/*']", {}},
      {"several patterns add up", "ignoreFiles = ['/content/private/a*', '/content/hidden.md', '/content/private/a.md']",
       {"../content/private/a.md", "../content/hidden.md"}},
      {"malformed patterns add nothing", "ignoreFiles = ['[', '\\', '[]', '/content/private/b*', '/content/[']",
       {"../content/private/b.md"}},
      {"string instead of array", "ignoreFiles = '/content/private/*'", {}},
      {"array holding a number", "ignoreFiles = ['/content/private/*', 1]", {}},
      {"syntax error elsewhere", "ignoreFiles = ['/content/private/*']\n[params\n", {}},
      {"upper case key", "IGNOREFILES = ['/content/hidden.md']", {"../content/hidden.md"}},
      {"key inside params", "[params]\nignoreFiles = ['/content/hidden.md']", {}},
  };
  for (const Row& r : rows) {
    // The rows share one tree, and only the config is replaced between them.
    write(site + "/config.toml", r.config);
    EXPECT_EQ(asSet(getIgnoredFiles("..")), r.want) << r.name;
  }
}

TEST(Ignore, UnreadableConfigGivesEmptySet) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  // Here config.toml is a folder, so the path exists but cannot be read as a file.
  std::filesystem::create_directories(tmp.path + "/folder/config.toml");
  EXPECT_TRUE(getIgnoredFiles(tmp.path + "/folder").empty());
  write(tmp.path + "/config.toml", "ignoreFiles = ['/config.toml']");
  EXPECT_EQ(asSet(getIgnoredFiles(tmp.path)), Set{tmp.path + "/config.toml"});
  // Root may read a file whatever its permission bits say, so the check would fail for that user.
  if (::geteuid() != 0) {
    ::chmod((tmp.path + "/config.toml").c_str(), 0);
    EXPECT_TRUE(getIgnoredFiles(tmp.path).empty());
  }
}

TEST(Ignore, RootNameIsNotPatternSyntax) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  // Each name would mean something else as a pattern: "my[site]" would match "mys" but not itself.
  // The root has to be taken literally, and only the configured part may act as a pattern.
  const char* roots[] = {"my[site]", "notes?", "a*b", "back\\slash", "[]"};
  for (const char* root : roots) {
    makeSite(tmp.path + "/" + root, "ignoreFiles = ['/content/private/*', '/content/hidden.md']");
  }
  WorkingDir cwd(tmp.path);
  // The loop variable is a std::string so that root + "/content" concatenates; two C strings
  // cannot be added.
  for (const std::string root : roots) {
    EXPECT_EQ(asSet(getIgnoredFiles(root)),
              (Set{root + "/content/private/a.md", root + "/content/private/b.md", root + "/content/hidden.md"}))
        << root;
  }
}

TEST(Ignore, LargeInputs) {
  // A folder of 100,000 files is made and removed much faster in memory.
  TempDir tmp(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  ASSERT_FALSE(tmp.path.empty());
  const std::string site = tmp.path + "/site";
  makeSite(site, "");

  // About 10 MB of configuration around the one key that counts.
  std::string big = "ignoreFiles = ['/content/private/a.md']\n[params]\n";
  big.reserve(10u << 20);
  // The number makes each key unique. A repeated key would be a syntax error, and that would empty
  // the result whatever the size.
  for (int i = 0; big.size() < (10u << 20); ++i) {
    big += "key" + std::to_string(i) + " = \"" + std::string(64, 'v') + "\"\n";
  }
  write(site + "/config.toml", big);
  EXPECT_EQ(asSet(getIgnoredFiles(site)), Set{site + "/content/private/a.md"});

  // Thousands of patterns, most matching nothing, many repeated.
  std::string many = "ignoreFiles = [\n";
  // Each round adds a wildcard that matches nothing, a repeated literal and a malformed pattern,
  // 15,000 entries in all. One path must remain.
  for (int i = 0; i < 5000; ++i) {
    many += "'/content/private/x" + std::to_string(i) + "*',\n'/content/private/b.md',\n'[',\n";
  }
  many += "]\n";
  write(site + "/config.toml", many);
  EXPECT_EQ(asSet(getIgnoredFiles(site)), Set{site + "/content/private/b.md"});

  // One pattern over a folder of 100,000 files.
  const std::string crowd = site + "/content/crowd";
  std::filesystem::create_directories(crowd);
  const int files = 100000;
  for (int i = 0; i < files; ++i) {
    // The descriptor is closed again within the same round, since 100,000 open ones would exceed
    // common per-process limits.
    const int fd = ::open((crowd + "/n" + std::to_string(i) + ".md").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // The patterns overlap: the second matches 1 + 10 + 100 + 1,000 + 10,000 = 11,111 files that the
  // first has already found. The size equals the file count only if duplicates merge.
  write(site + "/config.toml", "ignoreFiles = ['/content/crowd/*.md', '/content/crowd/n1*']");
  const TextSet got = getIgnoredFiles(site);
  EXPECT_EQ(got.size(), static_cast<size_t>(files));
  EXPECT_EQ(got.count(crowd + "/n99999.md"), 1u);
}

}  // namespace
