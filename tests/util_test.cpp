/*
 * Pins down how note paths and link destinations become the keys under which links are stored, and
 * which links survive filtering. Source paths go through trim and processSource, link destinations
 * through processTarget, and the two must meet in the same key for a link to find its note. Tables
 * of worked cases come first. After them, two slow reference versions written step by step are
 * compared with the real functions on pseudo-random text, so a change of a rule has to be made in
 * the table, the reference and the function alike.
 */
#include "util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unicode.h"
#include "utf8.h"

namespace {

struct Row {
  const char* name;
  std::string in;
  std::string want;
};

TEST(Util, Trim) {
  struct TrimRow {
    const char* source;
    const char* prefix;
    const char* suffix;
    const char* want;
  };
  // Prefix and suffix are each cut at most once, independently and with case respected.
  // "content.md" loses "content" and then ".md", which leaves nothing, while "other/a.md" lacks
  // the prefix and still loses its suffix.
  const TrimRow rows[] = {
      {"content/notes/My Note.md", "content", ".md", "/notes/My Note"},
      {"content.md", "content", ".md", ""},
      {"content/a.md.md", "content", ".md", "/a.md"},
      {"content/a.MD", "content", ".md", "/a.MD"},
      {"contentcontent/a.md", "content", ".md", "content/a"},
      {"other/a.md", "content", ".md", "other/a"},
      {"", "content", ".md", ""},
  };
  for (const TrimRow& r : rows) {
    EXPECT_EQ(trim(r.source, r.prefix, r.suffix), r.want) << "source: " << r.source;
  }
}

TEST(Util, VantlePathTrim) {
  // "/index" goes together with its slash, but "_index" leaves the slash before it, so
  // "/blog/_index" becomes "/blog/". Both cuts can apply, "/index" first: "/a_index/index" becomes
  // "/a_index" and then "/a".
  const Row rows[] = {
      {"blog index", "/blog/index", "/blog"},
      {"blog _index", "/blog/_index", "/blog/"},
      {"top _index", "/_index", "/"},
      {"top index", "/index", ""},
      {"one of each", "/a_index/index", "/a"},
      {"no change", "/blog/indexes", "/blog/indexes"},
  };
  for (const Row& r : rows) EXPECT_EQ(vantlePathTrim(r.in), r.want) << r.name;
}

TEST(Util, IsInternalAndIshex) {
  EXPECT_FALSE(isInternal("https://x"));
  EXPECT_FALSE(isInternal("http://x"));
  EXPECT_FALSE(isInternal("httpd.md"));
  EXPECT_FALSE(isInternal("http"));
  EXPECT_TRUE(isInternal("HTTP://x"));
  EXPECT_TRUE(isInternal("htt"));
  EXPECT_TRUE(isInternal(""));
  EXPECT_TRUE(isInternal("/http"));

  // The literal is wrapped in a u32string because looping over the array itself would also visit
  // its terminating zero.
  for (char32_t c : std::u32string(U"0123456789abcdefABCDEF")) EXPECT_TRUE(ishex(c)) << int(c);
  // Includes the direct neighbours of the three hex ranges (/ and :, @ and G, ` and g) and
  // full-width forms that look like hex digits.
  for (char32_t c : std::u32string(U"gGzZ/:@`%\uFF10\uFF21")) EXPECT_FALSE(ishex(c)) << int(c);
}

TEST(Util, UnicodeSanitize) {
  // Spaces and hyphens turn into one hyphen between kept characters and vanish at either end,
  // while other dropped characters leave no trace: "a - & - b" gives "a-b", but "a:b" gives "ab".
  // A percent sign stays just where two hex digits follow it.
  const Row rows[] = {
      {"spaces around and between", "  a  b  ", "a-b"},
      {"double hyphen", "a--b", "a-b"},
      {"percent with one after", "x%4", "x4"},
      {"percent with two hex", "x%41", "x%41"},
      {"percent with non-hex", "x%4g", "x4g"},
      {"combining mark kept", "e\xCC\x81", "e\xCC\x81"},
      {"no-break space", "a\xC2\xA0" "b", "a-b"},
      {"next line", "a\xC2\x85" "b", "a-b"},
      {"zero width space dropped", "a\xE2\x80\x8B" "b", "ab"},
      {"superscript two dropped", "x\xC2\xB2", "x"},
      {"allowed symbols", "#+./\\_~", "#+./\\_~"},
      {"dropped symbols", "a:b@c?d&e", "abcde"},
      {"dropped between spaces", "a - & - b", "a-b"},
      {"leading and trailing hyphens", "--a--", "a"},
      {"invalid bytes dropped", "a\xFF\xC0\xAF" "b", "ab"},
      {"surrogate encoding dropped", "a\xED\xA0\x80" "b", "ab"},
      {"arabic-indic digit kept", "\xD9\xA3", "\xD9\xA3"},
      {"ideographic space", "a\xE3\x80\x80" "b", "a-b"},
      {"empty", "", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(UnicodeSanitize(r.in), r.want) << r.name;
}

TEST(Util, ProcessTarget) {
  // Suffixes are cut before the fragment is, so in "My%20Note.html#Part%20two" the ".html" is not
  // at the end and stays in the key. The slash is put in front before white space is trimmed, so a
  // leading %20 is no longer at the edge and becomes a hyphen ("/-Note"), while a trailing one
  // disappears.
  const Row rows[] = {
      {"wiki link", "My%20Note.html", "/My-Note"},
      {"wiki link with heading", "My%20Note.html#Part%20two", "/My-Note.html"},
      {"relative note", "notes/Idea.md", "/notes/Idea"},
      {"rooted note", "/notes/Idea.md", "/notes/Idea"},
      {"rooted not cleaned", "/notes/My Note.md", "/notes/My Note"},
      {"external", "https://site/x", "https://site/x"},
      {"image", "image.png", "/image.png"},
      {"lone hash", "#", "/"},
      {"empty", "", "/"},
      {"parent folder", "../a b.md", "/../a-b"},
      {"accents", "Caf\xC3\xA9 d\xC3\xA9j\xC3\xA0 vu", "/Caf%C3%A9-d%C3%A9j%C3%A0-vu"},
      {"spaced hyphens", "a -- b", "/a-b"},
      {"malformed escape", "100%", ""},
      {"decoded percent dropped", "100%25", "/100"},
      {"symbols dropped", "Rock & Roll++?", "/Rock-Roll++"},
      {"escaped hash cuts", "a%23b", "/a"},
      {"escaped slash", "a%2Fb", "/a/b"},
      {"fragment keeps suffix", "note.md#sec", "/note.md"},
      {"html then md", "x.md.html", "/x"},
      {"httpd counts as external", "httpd.md", "httpd.md"},
      {"upper-case HTTP", "HTTP://Site/a.md", "/HTTP//Site/a"},
      {"hyphens around", "-x-", "/-x"},
      {"leading escaped space", "%20Note.md", "/-Note"},
      {"trailing escaped space", "Note%20.md", "/Note"},
      {"broken character", "%E2%82", "/"},
      {"escape too short at end", "a%2", ""},
      {"lower-case hex escape", "a%2fb", "/a/b"},
      {"escaped backslash", "a%5Cb", "/a%5Cb"},
      {"mailto without dot", "mailto:me@host", "/mailtomehost"},
      {"mailto with dot", "mailto:me@example.org", "/mailtomeexample.org"},
      {"trailing no-break space", "Note%C2%A0", "/Note"},
  };
  for (const Row& r : rows) EXPECT_EQ(processTarget(r.in), r.want) << r.name;
  // Writing over a buffer that still holds an earlier key gives the same keys.
  std::string reused = "/left/over/from/an/earlier/link";
  for (const Row& r : rows) {
    // The rows with a malformed escape expect an empty key, so the old text must be cleared on
    // that early way out too.
    processTargetInto(r.in, reused);
    EXPECT_EQ(reused, r.want) << r.name;
  }
}

TEST(Util, ProcessSource) {
  // Unlike a link target, a source path is not decoded and not cut at "#". In "/a%20b" the percent
  // sign has two hex digits after it, survives the clean-up and is itself escaped to %25, giving
  // "/a%2520b"; in "/100% done" it is dropped.
  const Row rows[] = {
      {"spaces", "/notes/My Note", "/notes/My-Note"},
      {"section _index", "/blog/_index", "/blog/"},
      {"section index", "/blog/index", "/blog"},
      {"top _index", "/_index", "/"},
      {"top index", "/index", ""},
      {"no slash added", "notes/a", "notes/a"},
      {"hash escaped", "/Item #3", "/Item-%233"},
      {"percent escape kept and escaped", "/a%20b", "/a%2520b"},
      {"lone percent dropped", "/100% done", "/100-done"},
      {"safe punctuation", "/x~y_z.v", "/x~y_z.v"},
      {"non-ASCII escaped", "/\xC3\xA9t\xC3\xA9", "/%C3%A9t%C3%A9"},
      {"backslash escaped", "/a\\b", "/a%5Cb"},
  };
  for (const Row& r : rows) EXPECT_EQ(processSource(r.in), r.want) << r.name;
}

TEST(Util, SourceKeyMatchesTargetKeyOfWikiLink) {
  // Both sides come to "/notes/My-Note". Without this equality a wiki link and the note it names
  // would be filed under different keys.
  EXPECT_EQ(processSource(trim("content/notes/My Note.md", "content", ".md")),
            processTarget("notes/My%20Note.html"));
}

TEST(Util, FilterByDestination) {
  struct FilterRow {
    const char* dest;
    const char* target;
    bool kept;
  };
  // A link is dropped if its target starts with "http" or if its last path part has an extension
  // other than exactly ".md". The dot in "old.drafts" lies in a folder and does not count, whereas
  // "/a.md#b" has the extension ".md#b". An empty target is kept.
  const FilterRow rows[] = {
      {"Other%20Note.html", "/Other-Note", true},
      {"My%20Note.html#Part%20two", "/My-Note.html", false},
      {"note.md#sec", "/note.md", true},
      {"#", "/", true},
      {"image.png", "/image.png", false},
      {"https://site/x", "https://site/x", false},
      {"httpd.md", "httpd.md", false},
      {"../a b.md", "/../a-b", true},
      {"notes/old.drafts/Idea.md", "/notes/old.drafts/Idea", true},
      {"x.MD", "/x.MD", false},
      {"/a.md#b", "/a.md#b", false},
      {"100%", "", true},
      {"mailto:me@example.org", "/mailtomeexample.org", false},
      {"mailto:me@host", "/mailtomehost", true},
  };
  for (const FilterRow& r : rows) {
    std::string target = processTarget(r.dest);
    EXPECT_EQ(target, r.target) << r.dest;
    FilterResult res = filter({Link{"/s", target, "t"}});
    if (r.kept) {
      // Must stop here when the list is missing, since the next line dereferences it.
      ASSERT_TRUE(res.links.has_value()) << r.dest;
      EXPECT_EQ(res.links->size(), 1u) << r.dest;
      EXPECT_EQ(res.removed, 0u) << r.dest;
    } else {
      EXPECT_FALSE(res.links.has_value()) << r.dest;
      EXPECT_EQ(res.removed, 1u) << r.dest;
    }
  }
}

TEST(Util, FilterKeepsOrderAndCounts) {
  std::vector<Link> in = {
      {"/a", "/b", "one"},
      {"/a", "https://site", "two"},
      {"/c", "/d.md", "three"},
      {"/a", "/b", "one"},
  };
  FilterResult res = filter(in);
  ASSERT_TRUE(res.links.has_value());
  // The repeated link is kept both times; filtering does not remove duplicates.
  const std::vector<Link> want = {in[0], in[2], in[3]};
  EXPECT_EQ(*res.links, want);
  EXPECT_EQ(res.removed, 1u);
}

TEST(Util, FilterNullWhenNothingKept) {
  // "Nothing kept" is reported as no list at all, not as an empty one, whether the input was empty
  // or everything in it was dropped.
  FilterResult none = filter({});
  EXPECT_FALSE(none.links.has_value());
  EXPECT_EQ(none.removed, 0u);

  FilterResult dropped = filter({{"/a", "http://x", ""}, {"/a", "/p.png", ""}});
  EXPECT_FALSE(dropped.links.has_value());
  EXPECT_EQ(dropped.removed, 2u);
}

}  // namespace

namespace {

// The clean-up exactly as its rule reads: decode into code points first,
// then keep, join with "-" or drop each one. The fast version must agree.
std::string sanitizeByTheRule(std::string_view s) {
  // With the text decoded up front, the look-ahead after a percent sign counts code points, and an
  // invalid byte takes one place as the replacement character.
  std::vector<char32_t> cps;
  for (size_t i = 0; i < s.size();) cps.push_back(utf8::decode(s, i));
  std::string out;
  bool prependHyphen = false;
  for (size_t i = 0; i < cps.size(); ++i) {
    char32_t r = cps[i];
    // The bound i + 2 < size means both digits must exist: in "x%4" the percent sign is at 1 and
    // the size is 3, so it is dropped.
    bool allowed = r == '#' || r == '+' || r == '.' || r == '/' || r == '\\' || r == '_' || r == '~' ||
                   uni::isLetter(r) || uni::isDigit(r) || uni::isMark(r) ||
                   (r == '%' && i + 2 < cps.size() && ishex(cps[i + 1]) && ishex(cps[i + 2]));
    if (allowed) {
      // A separator is written late, when the next kept character arrives. That is why a run of
      // them gives one hyphen and trailing ones give none.
      if (prependHyphen) out.push_back('-');
      prependHyphen = false;
      utf8::append(r, out);
    } else if (!out.empty() && (r == '-' || uni::isWhiteSpace(r))) {
      prependHyphen = true;
    }
  }
  return out;
}

TEST(UtilSanitize, AgreesWithTheRuleOnRandomText) {
  const char* pieces[] = {"a", "Z", "0", "%", "4", "f", "G", "-", " ", "\t", "#", "/", "\\", "é", "\xcc\x81",
                          "\xc2\xa0", "\xe2\x80\x8b", "\xc2\xb2", "\xff", "\xe2\x82", "\xf0\x9f\x98\x80", "_",
                          "&", ":", "\xef\xbf\xbd", "\xe3\x80\x80"};
  // A fixed seed makes each run try the same texts, so a failure can be repeated.
  uint32_t seed = 99;
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    int len = round % 12;
    for (int i = 0; i < len; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // The low bits of such a generator repeat after short cycles, so the pick is made from
      // higher ones.
      s += pieces[(seed >> 8) % (sizeof pieces / sizeof pieces[0])];
    }
    ASSERT_EQ(UnicodeSanitize(s), sanitizeByTheRule(s)) << s;
  }
}

// The target key exactly as its steps read, each on its own string: cut the
// suffixes, root, decode the escapes (any malformed one gives ""), cut at the
// first "#", trim White_Space by decoded code points, clean up, escape.
std::string targetByTheSteps(std::string_view s) {
  // Cuts one suffix once. Nested as .html inside .md, it turns "x.md.html" into "x", but
  // "x.html.md" into "x.html".
  auto cut = [](std::string_view t, std::string_view suffix) {
    return t.ends_with(suffix) ? t.substr(0, t.size() - suffix.size()) : t;
  };
  // External links leave before any other step, so their ".md", escapes and fragments stay as
  // written.
  if (s.starts_with("http")) return std::string(s);
  // A rooted target is taken as a finished path: it loses ".md" and is neither decoded, cleaned
  // nor escaped.
  if (s.starts_with("/")) return std::string(cut(s, ".md"));
  std::string rooted(1, '/');
  rooted.append(cut(cut(s, ".html"), ".md"));
  std::string decoded;
  for (size_t i = 0; i < rooted.size(); ++i) {
    if (rooted[i] != '%') {
      decoded += rooted[i];
      continue;
    }
    if (i + 2 >= rooted.size() || !ishex(static_cast<unsigned char>(rooted[i + 1])) ||
        !ishex(static_cast<unsigned char>(rooted[i + 2]))) {
      return "";
    }
    // Decoding makes a single pass. "%2541" becomes "%41", which is not decoded again; the
    // clean-up keeps it and the last step writes "%2541" once more. The check above leaves stoi
    // two hex digits, so it cannot throw.
    decoded += static_cast<char>(std::stoi(rooted.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  // Cutting after decoding lets an escaped hash end the target as well: "a%23b" gives "/a". With
  // no hash, find returns npos and the whole text stays.
  decoded = decoded.substr(0, decoded.find('#'));
  // These values mean that nothing but white space has been seen; begin < end fails for them and
  // the result is empty.
  size_t begin = decoded.size(), end = 0;
  for (size_t i = 0; i < decoded.size();) {
    size_t at = i;
    // decode moves i past the character, so at marks its start and i its end. Going by characters
    // matters because a no-break space is two bytes, C2 A0.
    if (!uni::isWhiteSpace(utf8::decode(decoded, i))) {
      if (begin == decoded.size()) begin = at;
      end = i;
    }
  }
  std::string trimmed = begin < end ? decoded.substr(begin, end - begin) : "";
  std::string out;
  // The bytes are taken as unsigned so that c >> 4 stays within 0 to 15 as an index; a negative
  // char such as C3 would index before the table.
  for (unsigned char c : UnicodeSanitize(trimmed)) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.~$&+:=@/").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

TEST(UtilTarget, AgreesWithTheStepsOnRandomText) {
  // Broken pieces such as "%" and "%2" can join with the next piece into a whole escape: "%2" and
  // "0" make "%20".
  const char* pieces[] = {"a", "Z", "0", "%", "%2", "%20", "%23", "%2F", "%25", "%C3%A9", "%C2%A0", "%E3%80%80",
                          "%E2%82", "%FF", "%g1", "%5C", "#", " ", "\t", "-", "/", "\\", "\xc3\xa9", "\xc2\xa0",
                          "\xe3\x80\x80", "\xe2\x80", "\xff", "\xcc\x81", ".md", ".html", "http", "&", "~", "+",
                          "_", ".", "$", "@", "!", "(", "%2541", "%41", "%5c", "%2d"};
  uint32_t seed = 7;
  for (int round = 0; round < 30000; ++round) {
    std::string s;
    // Now and then a long text, past any buffer kept for short ones.
    int len = round % 500 == 0 ? 400 : round % 10;
    for (int i = 0; i < len; ++i) {
      seed = seed * 1664525u + 1013904223u;
      s += pieces[(seed >> 8) % (sizeof pieces / sizeof pieces[0])];
    }
    ASSERT_EQ(processTarget(s), targetByTheSteps(s)) << s;
  }
}

}  // namespace
