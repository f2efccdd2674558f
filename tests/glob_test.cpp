/*
 * Exercises the glob functions at two levels: matching plain strings, and listing paths that exist
 * on disk. The string tests run tables of rows through match and compile and check that escapeMeta
 * and match agree. The listing tests that need a known tree build it with makeSite in a scratch
 * folder, and those using relative patterns then switch the working directory, since both patterns
 * and expected paths depend on it. Results are sorted before whole lists are compared, so the
 * order of expand's output is not part of the contract. A malformed pattern gives no match and an
 * empty list, not a separate error, except from compile, which returns false.
 */
#include "glob.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "scratch_dir.h"

namespace {

// Pins the matching rules on whole strings: a pattern has to cover the text from start to end, and
// neither "*" nor "?" crosses a "/".
TEST(Glob, Matches) {
  struct Row {
    const char* name;
    const char* pattern;
    const char* text;
    bool want;
  };
  // Patterns are C++ literals, so "\\*" is the two characters \* and asks for a real star. "star
  // backtracks far" needs a retry: in "aababcabc" the first "abc" after the star starts at index 3
  // and leaves "abc" over, so the star has to take "ababc" and stop at index 6. In "star grows by
  // whole chars" the text is one three-byte character; a star moving by bytes could leave two
  // bytes for the two question marks and wrongly match. The literal "\xC3\xA9" "b" is split
  // because b is a hex digit and would join the escape.
  const Row rows[] = {
      {"literal", "abc", "abc", true},
      {"literal is whole name", "abc", "abcd", false},
      {"literal prefix", "abc", "ab", false},
      {"empty pattern empty name", "", "", true},
      {"empty pattern", "", "a", false},
      {"star alone", "*", "anything.md", true},
      {"star empty run", "*", "", true},
      {"star suffix", "*.md", "a.md", true},
      {"star suffix no match", "*.md", "a.mdx", false},
      {"star middle", "a*b", "axxxb", true},
      {"star middle empty", "a*b", "ab", true},
      {"star must reach end", "a*b", "abc", false},
      {"two stars", "*a*b*", "xxaxxbxx", true},
      {"star backtracks", "*ab", "aab", true},
      {"star backtracks far", "a*abc", "aababcabc", true},
      {"double star is two stars", "**", "x", true},
      {"double star no path meaning", "a**b", "ab", true},
      {"star stops at slash", "a*b", "a/b", false},
      {"question one char", "?", "x", true},
      {"question not empty", "?", "", false},
      {"question not two", "?", "xy", false},
      {"question not slash", "?", "/", false},
      {"question mix", "a?c", "abc", true},
      {"class", "[abc]", "b", true},
      {"class no", "[abc]", "d", false},
      {"class range", "[a-c]x", "bx", true},
      {"class range edge", "[a-c]", "c", true},
      {"class range outside", "[a-c]", "d", false},
      {"class two ranges", "[a-cx-z]", "y", true},
      {"class reversed range names nothing", "[c-a]", "b", false},
      {"class negated", "[^a]", "b", true},
      {"class negated no", "[^a]", "a", false},
      {"negated range", "[^a-c]", "d", true},
      {"caret not first is literal", "[a^]", "^", true},
      {"caret twice", "[^^]", "^", false},
      {"class holds star", "[*]", "*", true},
      {"class holds star not wild", "[*]", "x", false},
      {"class holds open bracket", "[[]", "[", true},
      {"bang is literal", "[!a]", "!", true},
      {"bang is literal 2", "[!a]", "a", true},
      {"bang is literal 3", "[!a]", "b", false},
      {"caret negates", "[^a]*", "banana", true},
      {"caret negates 2", "[^a]*", "apple", false},
      {"bang does not negate", "[!a]*", "apple", true},
      {"bang does not negate 2", "[!a]*", "!x", true},
      {"bang does not negate 3", "[!a]*", "banana", false},
      {"escaped star", "\\*", "*", true},
      {"escaped star literal", "\\*", "x", false},
      {"escaped question", "a\\?", "a?", true},
      {"escaped ordinary", "\\a", "a", true},
      {"escaped backslash", "\\\\", "\\", true},
      {"escaped bracket", "\\[a]", "[a]", true},
      {"escape in class", "[\\]]", "]", true},
      {"escape dash in class", "[\\-]", "-", true},
      {"escaped dash no range", "[a\\-z]", "-", true},
      {"escaped dash no range 2", "[a\\-z]", "m", false},
      {"escaped range ends", "[\\a-\\c]", "b", true},
      {"close bracket outside class", "a]", "a]", true},
      {"close bracket after class", "[a]]", "a]", true},
      {"dash outside class", "a-b", "a-b", true},
      {"dot names like any", "*", ".hidden", true},
      {"dot names like any 2", "?hidden", ".hidden", true},
      {"case matters", "A.md", "a.md", false},
      {"many stars no blowup", "*a*a*a*a*a*a*a*a*a*a*b",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      // One character is one code point's whole encoding.
      {"question takes e-acute", "?", "\xC3\xA9", true},
      {"two questions need two chars", "??", "\xC3\xA9", false},
      {"question then literal", "?b", "\xC3\xA9" "b", true},
      {"question takes a CJK char", "?", "\xE4\xB8\xAD", true},
      {"star grows by whole chars", "*??", "\xE4\xB8\xAD", false},
      {"star grows by whole chars 2", "*?", "\xE4\xB8\xAD", true},
      {"class by code point", "[\xC3\xA9]", "\xC3\xA9", true},
      {"range by code point", "[a-\xC3\xBC]", "\xC3\xA9", true},
      {"range by code point outside", "[a-\xC3\xA0]", "\xC3\xA9", false},
      {"negated class takes whole char", "[^a]", "\xC3\xA9", true},
      {"literal multibyte bytewise", "caf\xC3\xA9", "caf\xC3\xA9", true},
      {"literal multibyte differs", "caf\xC3\xA9", "cafe\xCC\x81", false},
      {"stray byte is one char", "?", "\xFF", true},
      {"stray byte in negated class", "[^a]", "\xFF", true},
      {"stray byte literal", "a\xFF", "a\xFF", true},
      // Literals that are parts of characters: the lone lead byte matches the
      // start of the last "\xC3\xA9", and the stray "\xA9" after the second
      // star is the rest of it. The first star has to stop before that last
      // character, not at the first "\xC3" it passes.
      {"part characters, first star stops late", "*\xC3*\xA9", "\xC3x\xC3\xA9", true},
      {"part characters, no way through", "*\xC3*\xA9", "\xC3x\xC3", false},
      {"part characters, star stops only between characters", "*\xA9", "\xC3\xA9", false},
      {"part characters, after the lead byte", "\xC3*\xA9", "\xC3\xA9", true},
  };
  for (const Row& r : rows) {
    // The row's name is printed on failure because patterns with stray bytes or escapes are hard
    // to tell apart in the output. EXPECT lets the remaining rows run after a failure.
    EXPECT_EQ(glob::match(r.pattern, r.text), r.want) << r.name << ": " << r.pattern << " vs " << r.text;
  }
}

// A bad pattern is rejected as a whole, even where matching would have been decided before the bad
// part was reached. With "x[" against "a" the first character already differs, yet compile still
// has to look at the rest and fail.
TEST(Glob, MalformedPatternsMatchNothing) {
  struct Row {
    const char* name;
    const char* pattern;
    const char* text;  // a name the pattern would otherwise plausibly match
  };
  // Inside a class the syntax is strict. A "]" right after "[" or "[^" closes an empty class, so
  // "[]a]" is malformed, and a literal "]" is written "[\\]]". A dash is accepted only between two
  // range ends or escaped. Class members must also be valid UTF-8, although a stray byte outside a
  // class is an ordinary literal: "a\xFF" matches itself in the table above, while "[\xFF]" does
  // not compile.
  const Row rows[] = {
      {"lone open bracket", "[", "["},
      {"class not closed", "[abc", "a"},
      {"negated not closed", "[^", "x"},
      {"empty class", "[]", "]"},
      {"empty class then bracket", "[]a]", "a"},
      {"empty negated class", "[^]", "x"},
      {"item starts with dash", "[-a]", "-"},
      {"item starts with dash after item", "[a--]", "a"},
      {"range lacks upper end", "[a-]", "a"},
      {"range upper end missing at end", "[a-", "a"},
      {"range upper is close bracket", "[a-]]", "a"},
      {"dash after range", "[a-b-c]", "a"},
      {"escape at class end", "[\\", "\\"},
      {"escape before end in class", "[a\\", "a"},
      {"lone backslash", "\\", "\\"},
      {"trailing backslash", "abc\\", "abc"},
      {"invalid utf8 in class", "[\xFF]", "\xFF"},
      {"invalid utf8 range end", "[a-\xFF]", "b"},
      {"truncated utf8 in class", "[\xC3]", "\xC3"},
      {"encoded surrogate in class", "[\xED\xA0\x80]", "\xED\xA0\x80"},
      {"overlong in class", "[\xC0\xAF]", "/"},
      // The match would fail or succeed before reaching the bad part.
      {"bad part after mismatch", "x[", "a"},
      {"bad part after full match", "a*[", "a"},
      {"bad part after star", "*\\", "abc"},
      {"bad class later", "*.md[]", "a.md"},
  };
  for (const Row& r : rows) {
    // A fresh Pattern for each row keeps an earlier compile from influencing the next.
    glob::Pattern p;
    EXPECT_FALSE(glob::compile(r.pattern, p)) << r.name << ": " << r.pattern;
    // match gives a plain false here, so a caller who must tell a malformed pattern from a
    // mismatch has to ask compile.
    EXPECT_FALSE(glob::match(r.pattern, r.text)) << r.name << ": " << r.pattern;
  }
}

// Guards the round trip that lets an arbitrary name be put into a pattern: the escaped form
// matches that name and not the name with a character added.
TEST(Glob, EscapeMetaMatchesItself) {
  // The "]" stays bare because outside a class it is a literal, and once "[" is escaped no class
  // is open.
  EXPECT_EQ(glob::escapeMeta("my[site]"), "my\\[site]");
  EXPECT_EQ(glob::escapeMeta("a*b?c\\d"), "a\\*b\\?c\\\\d");
  EXPECT_EQ(glob::escapeMeta("plain/path"), "plain/path");
  // Several of these are malformed when left unescaped, such as "[]", "[^a-]" and "x\\", whose
  // last character is a lone backslash. They could not match themselves unless escapeMeta had done
  // its work.
  const char* texts[] = {"my[site]", "notes?", "a*b", "back\\slash", "[]", "[^a-]", "x\\"};
  for (const char* t : texts) {
    EXPECT_TRUE(glob::hasMeta(t)) << t;
    EXPECT_TRUE(glob::match(glob::escapeMeta(t), t)) << t;
    // "X" stands for any other character the unescaped text might match.
    EXPECT_FALSE(glob::match(glob::escapeMeta(t), std::string(t) + "X")) << t;
  }
  // "!" does not count as special, in line with the rows where "[!a]" is a class holding "!" and
  // "a".
  EXPECT_FALSE(glob::hasMeta("a/b.md!"));
}

using TempDir = ScratchDir;

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before the next call. The folder has to exist already, because a failed open raises nothing
// here.
void touch(const std::string& p) { std::ofstream(p) << "x"; }

// Works on its own copy, so callers can pass a temporary or keep their list as it was. The order
// is bytewise, which puts ".secret.md" before "a.md"; expected lists have to be written in that
// order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The site tree most cases use: a root with content below it and a public
// folder to stand in, so that the root is "..".
void makeSite(const std::string& site) {
  // create_directories also makes the missing parents, so site, content and private come into
  // being here, before any touch needs them.
  std::filesystem::create_directories(site + "/content/private/deep");
  std::filesystem::create_directories(site + "/content/notes");
  std::filesystem::create_directories(site + "/public");
  touch(site + "/a.md");
  touch(site + "/content/hidden.md");
  touch(site + "/content/private/a.md");
  touch(site + "/content/private/b.md");
  touch(site + "/content/private/.secret.md");
  touch(site + "/content/private/deep/c.md");
  touch(site + "/content/notes/a.md");
  touch(site + "/content/notes/x.txt");
  // The target does not exist, so the link tells a check of the entry itself from one that follows
  // it; the rows below expect it to be found. ASSERT_EQ needs a function returning void, and on
  // failure it leaves makeSite but not the test that called it.
  ASSERT_EQ(::symlink("nowhere", (site + "/content/dangling").c_str()), 0);
}

using Paths = std::vector<std::string>;

TEST(Glob, ExpandFromRootDotDot) {
  TempDir tmp;
  // With an empty path the next line would build the tree at "/site", so the test has to stop
  // here.
  ASSERT_FALSE(tmp.path.empty());
  makeSite(tmp.path + "/site");
  // Declared after tmp, so it is destroyed before tmp is. From public, ".." is the site folder.
  WorkingDir cwd(tmp.path + "/site/public");
  struct Row {
    const char* name;
    const char* pattern;
    Paths want;
  };
  const Row rows[] = {
      {"names in a folder, dot names too", "../content/private/*",
       {"../content/private/.secret.md", "../content/private/a.md", "../content/private/b.md",
        "../content/private/deep"}},
      {"redundant dot element is cleaned", ".././content/private/*.md",
       {"../content/private/.secret.md", "../content/private/a.md", "../content/private/b.md"}},
      {"double slash in folder is cleaned", "..//content//private/?.md",
       {"../content/private/a.md", "../content/private/b.md"}},
      {"literal path as written", "../content/hidden.md", {"../content/hidden.md"}},
      {"literal path uncleaned", "../content//hidden.md", {"../content//hidden.md"}},
      {"literal path with dot uncleaned", ".././content/hidden.md", {".././content/hidden.md"}},
      {"literal folder", "../content/private", {"../content/private"}},
      {"missing literal", "../content/missing.md", {}},
      {"dangling link literal", "../content/dangling", {"../content/dangling"}},
      {"dangling link by name", "../content/dang*", {"../content/dangling"}},
      {"folder matched, not its entries", "../content/priv*", {"../content/private"}},
      {"special folder part", "../content/*/a.md", {"../content/notes/a.md", "../content/private/a.md"}},
      {"special folder parts", "../*/*/?.md",
       {"../content/notes/a.md", "../content/private/a.md", "../content/private/b.md"}},
      {"class in folder part", "../content/[n]otes/*", {"../content/notes/a.md", "../content/notes/x.txt"}},
      {"negated class", "../content/notes/[^a]*", {"../content/notes/x.txt"}},
      {"escaped literal still listed and cleaned", "..//content/hidden\\.md", {"../content/hidden.md"}},
      {"name part empty", "../content/*/", {}},
      {"folder part is a file", "../content/hidden.md/*", {}},
      {"folder part missing", "../nothing/*", {}},
      {"folder part matches a file", "../content/h*/*", {}},
      {"malformed name part", "../content/private/[", {}},
      {"malformed escape", "../content/private/a.md\\", {}},
      {"malformed folder part", "../con[tent/*", {}},
      {"malformed after good part", "../content/*/[]", {}},
      // A "/" inside a class still splits the pattern, leaving "[" behind.
      {"slash inside class", "../content/private/[/a]*", {}},
      {"escaped slash", "../content/private\\/a.md*", {}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(sorted(glob::expand(r.pattern)), r.want) << r.name << ": " << r.pattern;
  }
}

// Runs from the site folder itself, so that root "." and an empty root can be compared.
TEST(Glob, ExpandBareNamesFromDot) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  makeSite(tmp.path + "/site");
  WorkingDir cwd(tmp.path + "/site");
  // With root "." the folder "." gives bare names, the literal case keeps "./".
  EXPECT_EQ(sorted(glob::expandUnder(".", "/*.md")), Paths{"a.md"});
  EXPECT_EQ(sorted(glob::expandUnder(".", "/a.md")), Paths{"./a.md"});
  EXPECT_EQ(sorted(glob::expand("*.md")), Paths{"a.md"});
  // The "?" sends this through the listing route, so the "./" that a literal would keep is cleaned
  // away.
  EXPECT_EQ(sorted(glob::expandUnder(".", "/content/private/?.md")),
            (Paths{"content/private/a.md", "content/private/b.md"}));
  // Without a leading "/" the pattern is glued to the root's name.
  EXPECT_EQ(sorted(glob::expandUnder("..", "content/private/*")), Paths{});
  EXPECT_EQ(sorted(glob::expandUnder(".", "content/*")), Paths{});
  // An empty root adds nothing, which leaves a pattern relative to the working directory.
  EXPECT_EQ(sorted(glob::expandUnder("", "content/n*")), Paths{"content/notes"});
}

TEST(Glob, ExpandRootFromSlash) {
  // A folder part of a lone "/" stays "/".
  const Paths got = glob::expand("/tm?");
  // Looks for one member instead of comparing the list, since the machine's root folder may hold
  // other names that fit. It relies on /tmp being there.
  EXPECT_NE(std::find(got.begin(), got.end(), "/tmp"), got.end());
}

// expandUnder has to take its root literally and read only its second argument as a pattern.
TEST(Glob, RootWithSpecialCharactersIsLiteral) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  // Twin trees: one root spelled plainly, the others with pattern syntax in
  // their names. Each must yield what the plain one yields, renamed.
  const std::string plain = "mysite";
  // Read as patterns, these names would go wrong in different ways: "my*site" would also reach its
  // siblings, "my\\site" would mean "mysite", and "my[site" would be malformed. The trees stand
  // side by side so that such a slip changes the result.
  const std::string specials[] = {"my[site]", "my?site", "my*site", "my\\site", "my[]site", "my[site"};
  makeSite(tmp.path + "/" + plain);
  for (const std::string& s : specials) makeSite(tmp.path + "/" + s);
  WorkingDir cwd(tmp.path);
  const char* patterns[] = {
      "/content/private/*", "/./content/private/*", "/content/hidden.md", "/content//hidden.md",
      "/content/*/a.md",    "/content/dangling",    "/content/priv*",     "/a.md",
      "/content/private/[", "/content/missing",     "/content/private/",  "",
  };
  // The third lead goes up and back into the scratch folder by its own name: a path ending in
  // "/xyz" gives "../xyz/".
  const std::string leads[] = {"", "./", "../" + tmp.path.substr(tmp.path.rfind('/') + 1) + "/"};
  for (const std::string& lead : leads) {
    for (const char* pattern : patterns) {
      const Paths want = sorted(glob::expandUnder(lead + plain, pattern));
      for (const std::string& s : specials) {
        Paths renamed;
        for (std::string p : want) {
          // Turns "mysite/a.md" into "my[site]/a.md". The plain name has to occur in each path,
          // because replace throws when find returns npos.
          p.replace(p.find(plain), plain.size(), s);
          renamed.push_back(p);
        }
        EXPECT_EQ(sorted(glob::expandUnder(lead + s, pattern)), sorted(renamed))
            << "root " << lead + s << " pattern " << pattern;
      }
    }
  }
  // A ".." in the root before the pattern's own special characters.
  const Paths viaParent = sorted(glob::expandUnder("my[site]", "/../*/a.md"));
  // One a.md for each tree: the plain one and the six special ones.
  EXPECT_EQ(viaParent.size(), 7u);
  // No renaming is needed, since ".." cancels the root's name and both calls list the same parent
  // folder.
  EXPECT_EQ(viaParent, sorted(glob::expandUnder("mysite", "/../*/a.md")));
  // The last element can be part root, part pattern.
  EXPECT_EQ(sorted(glob::expandUnder("my[site", "*")), (Paths{"my[site", "my[site]"}));
  // The cases that matter, spelled out.
  EXPECT_EQ(sorted(glob::expandUnder("my[site]", "/content/private/?.md")),
            (Paths{"my[site]/content/private/a.md", "my[site]/content/private/b.md"}));
  EXPECT_EQ(sorted(glob::expandUnder("my?site", "/content//hidden.md")), Paths{"my?site/content//hidden.md"});
  // The leading "./" is gone because the star takes the listing route, while the literal above
  // keeps even its double slash.
  EXPECT_EQ(sorted(glob::expandUnder("./my[site]", "/content/priv*")), Paths{"my[site]/content/private"});
  // Read as a pattern, the root's name would have matched nothing.
  EXPECT_EQ(glob::expand("my[site]/content/private/?.md"), Paths{});
}

// Checks that sharing a FolderCache between calls leaves the results unchanged; whether a listing
// was in fact reused is not measured. The scratch path is part of the pattern here, so it must
// hold no special characters.
TEST(Glob, FolderCacheGivesSameResults) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  makeSite(tmp.path + "/site");
  glob::FolderCache cache;
  const std::string p = tmp.path + "/site/content/private/*.md";
  const Paths first = sorted(glob::expand(p, &cache));
  // The three are .secret.md, a.md and b.md; the folder deep does not end in ".md".
  EXPECT_EQ(first.size(), 3u);
  EXPECT_EQ(sorted(glob::expand(p, &cache)), first);
  // A different pattern on the same folder with the same cache: whatever the cache holds must not
  // depend on the earlier pattern. "[ab].md" drops .secret.md and leaves two.
  EXPECT_EQ(sorted(glob::expand(tmp.path + "/site/content/private/[ab].md", &cache)).size(), 2u);
}

}  // namespace
