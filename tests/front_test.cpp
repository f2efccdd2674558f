/*
 * Checks front matter from the raw note text to the title, draft flag and body. A Matter maps an
 * opening delimiter to a handler: Parse finds the block, hands its trimmed text to that handler
 * and returns the handler's map with the trimmed body. YAMLHandler makes such a map, and
 * readNoteFront sits on top, falling back to the whole note when parsing fails. The split table
 * uses a handler that only records, the YAML tests call the decoder directly, and the note tests
 * run the whole chain.
 */
#include "front/front.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using front::Value;
using Kind = front::Value::Kind;

front::Matter yamlMatter() {
  front::Matter m = front::NewMatter();
  m.Handle("---", front::YAMLHandler);
  return m;
}

// A matter whose handler records the front text it is given.
front::Matter recordingMatter(std::vector<std::string>* seen) {
  front::Matter m = front::NewMatter();
  m.Handle("---", [seen](std::string_view text) {
    // The text is copied, since the view need not outlive the call. `seen` is held as a pointer,
    // so the vector must outlive the matter. The empty result means success with no keys.
    seen->emplace_back(text);
    return Result<front::ValueMap>{};
  });
  return m;
}

enum class Want { Ok, IsEmpty, UnknownDelim };

struct SplitCase {
  const char* name;
  std::string input;
  Want want;
  const char* frontText;  // nullptr: the handler must not be called
  const char* body;
};

// The block closes at the first line that is the delimiter alone: blanks, tabs and a CR may follow
// it, but indentation, a fourth dash or other text makes it an ordinary line. Later rules belong
// to the body, so "---\n---\n---\nX" has an empty front and the body "---\nX". The opening is
// looser, since the front text may start right behind it, as in "---title: A".
TEST(FrontSplit, Table) {
  const std::string bom = "\xEF\xBB\xBF";
  // Very short texts have results of their own: an empty note, or a byte-order mark alone, is Ok
  // without a call to the handler, and three bytes give ErrIsEmpty even when they are "---". With
  // four, as in "---\n", a missing closing line gives ErrUnknownDelim. White space is trimmed by
  // character, U+00A0 and U+3000 included, and bytes that are not valid UTF-8 stay.
  const std::vector<SplitCase> cases = {
      {"plain block", "---\ntitle: A\n---\nBody\n", Want::Ok, "title: A", "Body"},
      {"nothing after closing line", "---\ntitle: A\n---\n", Want::Ok, "title: A", ""},
      {"closing line ends the text", "---\ntitle: A\n---", Want::Ok, "title: A", ""},
      {"horizontal rule in body", "---\ntitle: A\n---\nIntro\n---\nMore\n", Want::Ok, "title: A",
       "Intro\n---\nMore"},
      {"no closing line", "---\ntitle: A\nBody\n", Want::UnknownDelim, nullptr, ""},
      {"empty block", "---\n---\nBody", Want::Ok, "", "Body"},
      {"six dashes, one line", "------", Want::UnknownDelim, nullptr, ""},
      {"six dashes then text", "------\nBody", Want::UnknownDelim, nullptr, ""},
      {"crlf", "---\r\ntitle: A\r\n---\r\nBody\r\n", Want::Ok, "title: A", "Body"},
      {"front on the opening line", "---title: A\n---\nBody", Want::Ok, "title: A", "Body"},
      {"space after opening", "--- \ntitle: A\n---\nBody", Want::Ok, "title: A", "Body"},
      {"delimiter inside a value", "---\ntitle: a---b\n---\nBody", Want::Ok, "title: a---b",
       "Body"},
      {"text ends with a rule", "---\na: 1\n---\nBody\n---", Want::Ok, "a: 1", "Body\n---"},
      {"three delimiter lines", "---\n---\n---\nX", Want::Ok, "", "---\nX"},
      {"short unclosed", "---\nab", Want::UnknownDelim, nullptr, ""},
      {"opening line only", "---\n", Want::UnknownDelim, nullptr, ""},
      {"empty note", "", Want::Ok, nullptr, ""},
      {"three bytes", "abc", Want::IsEmpty, nullptr, ""},
      {"delimiter alone", "---", Want::IsEmpty, nullptr, ""},
      {"no front matter", "# Title\ntext", Want::UnknownDelim, nullptr, ""},
      {"byte-order mark skipped", bom + "---\ntitle: A\n---\nBody", Want::Ok, "title: A", "Body"},
      {"byte-order mark alone", bom, Want::Ok, nullptr, ""},
      {"trailing blanks on closing line", "---\ntitle: A\n--- \t\r\nBody", Want::Ok, "title: A",
       "Body"},
      {"indented delimiter does not close", "---\ntitle: A\n ---\nBody", Want::UnknownDelim,
       nullptr, ""},
      {"four dashes do not close", "---\ntitle: A\n----\nBody", Want::UnknownDelim, nullptr, ""},
      {"text after delimiter does not close", "---\ntitle: A\n--- x\nBody", Want::UnknownDelim,
       nullptr, ""},
      {"table after block", "---\ntitle: A\n---\n| a | b |\n|---|---|\n| 1 | 2 |\n", Want::Ok,
       "title: A", "| a | b |\n|---|---|\n| 1 | 2 |"},
      {"white space only after block", "---\ntitle: A\n---\n \n\t\n", Want::Ok, "title: A", ""},
      {"unicode white space trimmed", "---\n\u00A0title: A\u3000\n---\n\u2003\u0085Body\u00A0\u2029",
       Want::Ok, "title: A", "Body"},
      {"invalid bytes are not white space", "---\ntitle: A\n---\n\xFF Body \xFE", Want::Ok,
       "title: A", "\xFF Body \xFE"},
      {"lone continuation byte kept", "---\ntitle: A\n---\nBody \x80", Want::Ok, "title: A",
       "Body \x80"},
      {"plus opening not registered", "+++\na = 1\n+++\nBody", Want::UnknownDelim, nullptr, ""},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen;
    // The matter is a temporary, gone before the checks below, so a Parsed must not point into it.
    front::Parsed p = recordingMatter(&seen).Parse(c.input);
    switch (c.want) {
      case Want::Ok: EXPECT_FALSE(p.err) << p.err.message; break;
      case Want::IsEmpty: EXPECT_TRUE(front::Is(p.err, front::ErrIsEmpty())); break;
      case Want::UnknownDelim: EXPECT_TRUE(front::Is(p.err, front::ErrUnknownDelim())); break;
    }
    // Null and empty differ here: an empty block still calls the handler, once, with empty text,
    // while null means that it must not be called at all.
    if (c.frontText) {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0], c.frontText);
    } else {
      EXPECT_TRUE(seen.empty());
    }
    EXPECT_EQ(p.body, c.body);
  }
}

TEST(FrontSplit, ErrorsAreFixedValues) {
  EXPECT_EQ(front::ErrIsEmpty().message, "front: an empty file");
  EXPECT_EQ(front::ErrUnknownDelim().message, "front: unknown delim");
  EXPECT_FALSE(front::Is(front::ErrIsEmpty(), front::ErrUnknownDelim()));
  EXPECT_FALSE(front::Is(Error{}, front::ErrIsEmpty()));
}

TEST(FrontSplit, EachDelimiterHasItsOwnHandlerAndCloser) {
  std::vector<std::string> dashes, pluses;
  front::Matter m = recordingMatter(&dashes);
  m.Handle("+++", [&pluses](std::string_view text) {
    pluses.emplace_back(text);
    return Result<front::ValueMap>{};
  });
  front::Parsed p = m.Parse("+++\na = 1\n---\nb\n+++\nBody");
  EXPECT_FALSE(p.err);
  ASSERT_EQ(pluses.size(), 1u);
  EXPECT_EQ(pluses[0], "a = 1\n---\nb");
  EXPECT_TRUE(dashes.empty());
  EXPECT_EQ(p.body, "Body");
  // Rebinding replaces the earlier handler.
  m.Handle("+++", [](std::string_view) {
    Result<front::ValueMap> r;
    r.err = Error::make("bad block");
    return r;
  });
  p = m.Parse("+++\na = 1\n+++\nBody");
  // The handler's error comes back unchanged, and body and front are both empty, so a caller that
  // wants the text after a failure has to keep its own input.
  EXPECT_EQ(p.err.message, "bad block");
  EXPECT_EQ(p.body, "");
  EXPECT_TRUE(p.front.empty());
}

TEST(FrontSplit, LargeTextsHaveNoWindow) {
  front::Matter m = yamlMatter();
  std::string body(2 * 1024 * 1024, 'x');
  for (size_t i = 100; i < body.size(); i += 100) body[i] = '\n';
  // A search from the back would wrongly take this rule for the closing line. The body neither
  // starts nor ends with white space, so trimming must leave it equal to what was put in.
  body += "\n---\nafter the rule";
  const std::string text = "---\ntitle: Big body\n---\n" + body;
  front::Parsed p = m.Parse(text);
  ASSERT_FALSE(p.err) << p.err.message;
  EXPECT_EQ(p.front.at("title").text, "Big body");
  EXPECT_EQ(p.body, body);

  std::string block = "---\ntitle: Big front\nitems:\n";
  size_t n = 0;
  while (block.size() < 5 * 1024 * 1024) block += "  - item " + std::to_string(n++) + "\n";
  block += "long: " + std::string(100000, 'y') + "\n---\nBody";
  p = m.Parse(block);
  ASSERT_FALSE(p.err) << p.err.message;
  EXPECT_EQ(p.front.at("title").text, "Big front");
  EXPECT_EQ(p.front.at("items").list.size(), n);
  EXPECT_EQ(p.front.at("long").text.size(), 100000u);
  EXPECT_EQ(p.body, "Body");
}

// ---------------------------------------------------------------------------

Value decodeOne(const std::string& scalar, Error* err) {
  // The scalar is typed as the value of a key, as it would be in a note, which is why the rows
  // with several lines indent the later ones. The error is overwritten on each call, so callers
  // can reuse one; on failure the returned Value is a default one, to be ignored.
  Result<front::ValueMap> r = front::YAMLHandler("v: " + scalar);
  *err = r.err;
  if (r.err) return {};
  auto it = r.value.find("v");
  return it == r.value.end() ? Value{} : it->second;
}

struct TypeCase {
  std::string scalar;
  Kind kind;
  double number;  // the Int, Uint or Float payload; 1/0 for Bool
  const char* text;  // the kept text (for strings the value); nullptr: same as scalar
};

// An unquoted scalar is a string when it fits no null, boolean or number. Only certain spellings
// count, so "TRUE" is a boolean and "TrUe" a string. Quoted and block scalars are strings unless
// an explicit tag asks for a type: "!!int '0x1F'" gives 31. A private tag such as "!local", or a
// bare "!", makes 12 a string.
TEST(FrontYaml, PlainScalarTyping) {
  const double inf = INFINITY;
  // Integers become Int if they fit in 64 signed bits, else Uint, else Float: 9223372036854775808
  // is the first Uint and 18446744073709551616 the first Float, while below -9223372036854775808
  // there is only Float. A leading 0 means octal, so 017 is 1 * 8 + 7 = 15, but 08 has no octal
  // reading and becomes the float 8. Underscores between or after digits are dropped ("1__2_" is
  // 12), a leading one makes a string, and 1e999 overflows to infinity without an error.
  const std::vector<TypeCase> cases = {
      {"", Kind::Null, 0, nullptr},
      {"~", Kind::Null, 0, nullptr},
      {"null", Kind::Null, 0, nullptr},
      {"Null", Kind::Null, 0, nullptr},
      {"NULL", Kind::Null, 0, nullptr},
      {"y", Kind::Bool, 1, nullptr},
      {"Y", Kind::Bool, 1, nullptr},
      {"yes", Kind::Bool, 1, nullptr},
      {"Yes", Kind::Bool, 1, nullptr},
      {"YES", Kind::Bool, 1, nullptr},
      {"true", Kind::Bool, 1, nullptr},
      {"True", Kind::Bool, 1, nullptr},
      {"TRUE", Kind::Bool, 1, nullptr},
      {"on", Kind::Bool, 1, nullptr},
      {"On", Kind::Bool, 1, nullptr},
      {"ON", Kind::Bool, 1, nullptr},
      {"n", Kind::Bool, 0, nullptr},
      {"N", Kind::Bool, 0, nullptr},
      {"no", Kind::Bool, 0, nullptr},
      {"No", Kind::Bool, 0, nullptr},
      {"NO", Kind::Bool, 0, nullptr},
      {"false", Kind::Bool, 0, nullptr},
      {"False", Kind::Bool, 0, nullptr},
      {"FALSE", Kind::Bool, 0, nullptr},
      {"off", Kind::Bool, 0, nullptr},
      {"Off", Kind::Bool, 0, nullptr},
      {"OFF", Kind::Bool, 0, nullptr},
      {".nan", Kind::Float, NAN, nullptr},
      {".NaN", Kind::Float, NAN, nullptr},
      {".NAN", Kind::Float, NAN, nullptr},
      {".inf", Kind::Float, inf, nullptr},
      {".Inf", Kind::Float, inf, nullptr},
      {".INF", Kind::Float, inf, nullptr},
      {"+.inf", Kind::Float, inf, nullptr},
      {"+.Inf", Kind::Float, inf, nullptr},
      {"+.INF", Kind::Float, inf, nullptr},
      {"-.inf", Kind::Float, -inf, nullptr},
      {"-.Inf", Kind::Float, -inf, nullptr},
      {"-.INF", Kind::Float, -inf, nullptr},
      {"0", Kind::Int, 0, nullptr},
      {"2021", Kind::Int, 2021, nullptr},
      {"-12", Kind::Int, -12, nullptr},
      {"+12", Kind::Int, 12, nullptr},
      {"1_000", Kind::Int, 1000, nullptr},
      {"1__2_", Kind::Int, 12, nullptr},
      {"0x1F", Kind::Int, 31, nullptr},
      {"0X1f", Kind::Int, 31, nullptr},
      {"-0x10", Kind::Int, -16, nullptr},
      {"0o17", Kind::Int, 15, nullptr},
      {"0O17", Kind::Int, 15, nullptr},
      {"017", Kind::Int, 15, nullptr},
      {"0b101", Kind::Int, 5, nullptr},
      {"0B1_01", Kind::Int, 5, nullptr},
      {"9223372036854775807", Kind::Int, 9223372036854775807.0, nullptr},
      {"-9223372036854775808", Kind::Int, -9223372036854775808.0, nullptr},
      {"9223372036854775808", Kind::Uint, 9223372036854775808.0, nullptr},
      {"18446744073709551615", Kind::Uint, 18446744073709551615.0, nullptr},
      {"0xFFFFFFFFFFFFFFFF", Kind::Uint, 18446744073709551615.0, nullptr},
      {"18446744073709551616", Kind::Float, 18446744073709551616.0, nullptr},
      {"-9223372036854775809", Kind::Float, -9223372036854775809.0, nullptr},
      {"08", Kind::Float, 8, nullptr},
      {"1.50", Kind::Float, 1.5, nullptr},
      {"-1.5", Kind::Float, -1.5, nullptr},
      {"+1.5", Kind::Float, 1.5, nullptr},
      {"1.", Kind::Float, 1, nullptr},
      {"1e3", Kind::Float, 1000, nullptr},
      {"1.5E-3", Kind::Float, 0.0015, nullptr},
      {"1_000.5", Kind::Float, 1000.5, nullptr},
      {"-.5", Kind::Float, -0.5, nullptr},
      {"1e999", Kind::Float, inf, nullptr},
      {".5", Kind::Float, 0.5, nullptr},
      {".5e2", Kind::Float, 50, nullptr},
      {"2021-06-01", Kind::String, 0, nullptr},
      {"abc", Kind::String, 0, nullptr},
      {"1.2.3", Kind::String, 0, nullptr},
      {"0x", Kind::String, 0, nullptr},
      {"0xG1", Kind::String, 0, nullptr},
      {"0b102", Kind::String, 0, nullptr},
      {"0x1p3", Kind::String, 0, nullptr},
      {"1e", Kind::String, 0, nullptr},
      {"+", Kind::String, 0, nullptr},
      {".", Kind::String, 0, nullptr},
      {"._5", Kind::String, 0, nullptr},
      {"_1", Kind::String, 0, nullptr},
      {"TrUe", Kind::String, 0, nullptr},
      {"nULL", Kind::String, 0, nullptr},
      {"yes please", Kind::String, 0, nullptr},
      {"inf", Kind::String, 0, nullptr},
      {"<<", Kind::String, 0, nullptr},
      {"'2021'", Kind::String, 0, "2021"},
      {"\"true\"", Kind::String, 0, "true"},
      {"''", Kind::String, 0, ""},
      {"\"a\\tb\"", Kind::String, 0, "a\tb"},
      {"|\n  yes\n", Kind::String, 0, "yes\n"},
      {">\n  12\n", Kind::String, 0, "12\n"},
      {"!!str 12", Kind::String, 0, "12"},
      {"!!str yes", Kind::String, 0, "yes"},
      {"!!int '0x1F'", Kind::Int, 31, "0x1F"},
      {"!!bool \"on\"", Kind::Bool, 1, "on"},
      {"!!float 1", Kind::Float, 1, "1"},
      {"!!float '.inf'", Kind::Float, inf, ".inf"},
      {"!!null ''", Kind::Null, 0, ""},
      {"!local 12", Kind::String, 0, "12"},
      {"! 12", Kind::String, 0, "12"},
      {"multi\n  line", Kind::String, 0, "multi line"},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE("v: " + c.scalar);
    Error err;
    Value v = decodeOne(c.scalar, &err);
    ASSERT_FALSE(err) << err.message;
    EXPECT_EQ(static_cast<int>(v.kind), static_cast<int>(c.kind));
    // The spelling is kept whatever the kind: "1_000" has the value 1000 and the text "1_000".
    // Titles rely on it, so that 1.50 does not turn into 1.5.
    EXPECT_EQ(v.text, c.text ? c.text : c.scalar);
    switch (c.kind) {
      case Kind::Bool: EXPECT_EQ(v.b, c.number != 0); break;
      case Kind::Int: EXPECT_EQ(static_cast<double>(v.i), c.number); break;
      case Kind::Uint: EXPECT_EQ(static_cast<double>(v.u), c.number); break;
      case Kind::Float:
        // NaN is not equal even to itself, so it needs its own check.
        if (std::isnan(c.number)) {
          EXPECT_TRUE(std::isnan(v.f));
        } else {
          EXPECT_DOUBLE_EQ(v.f, c.number);
        }
        break;
      default: break;
    }
  }
  // Exact payloads where a double cannot tell.
  Error err;
  // INT64_MAX turns into 2^63 as a double, the same as the first Uint row, so the table alone
  // would not notice a value that is off by one.
  EXPECT_EQ(decodeOne("-9223372036854775808", &err).i, INT64_MIN);
  EXPECT_EQ(decodeOne("9223372036854775807", &err).i, INT64_MAX);
  EXPECT_EQ(decodeOne("18446744073709551615", &err).u, UINT64_MAX);
  EXPECT_EQ(decodeOne("9223372036854775809", &err).u, 9223372036854775809ull);
}

// A tag is a demand, not a hint: plain "abc" is a string, but "!!int abc" fails instead of falling
// back, and "!!int 1.5" is not rounded.
TEST(FrontYaml, BadTaggedScalarsAreErrors) {
  for (const char* s : {"!!int abc", "!!int 1.5", "!!bool maybe", "!!float x"}) {
    SCOPED_TRACE(s);
    Error err;
    decodeOne(s, &err);
    EXPECT_TRUE(err);
  }
}

// An absent or null document gives an empty map without an error. Other scalars do not: the quoted
// empty string is listed among the errors below.
TEST(FrontYaml, DocumentsThatGiveEmptyMaps) {
  for (const char* s : {"", "# only a comment\n# and another", "~", "null", "!!null ''", "---\n"}) {
    SCOPED_TRACE(s);
    Result<front::ValueMap> r = front::YAMLHandler(s);
    EXPECT_FALSE(r.err) << r.err.message;
    EXPECT_TRUE(r.value.empty());
  }
}

// The top level is a map by text, while nested maps are lists of entries with typed keys. So 1 and
// '1' are a single key at the top, where the later value wins, but two entries in "nested", whose
// five lines give four entries because only k is repeated.
TEST(FrontYaml, KeysAndStructure) {
  Result<front::ValueMap> r = front::YAMLHandler(
      "title: first\n"
      "title: second\n"
      "Title: upper\n"
      "'draft': yes\n"
      "1: one\n"
      "'1': quoted one\n"
      "list: [a, 2, {x: y}]\n"
      "nested:\n"
      "  1: int key\n"
      "  '1': string key\n"
      "  true: bool key\n"
      "  k: v1\n"
      "  k: v2\n");
  ASSERT_FALSE(r.err) << r.err.message;
  const front::ValueMap& m = r.value;
  EXPECT_EQ(m.at("title").text, "second");
  EXPECT_EQ(m.at("Title").text, "upper");
  EXPECT_EQ(m.at("draft").kind, Kind::Bool);
  // Top-level keys are compared by their text.
  EXPECT_EQ(m.at("1").text, "quoted one");
  const Value& list = m.at("list");
  ASSERT_EQ(list.kind, Kind::List);
  ASSERT_EQ(list.list.size(), 3u);
  EXPECT_EQ(list.list[1].kind, Kind::Int);
  EXPECT_EQ(list.list[2].kind, Kind::Map);
  // Nested keys keep their kinds, in document order, a later duplicate winning.
  const Value& nested = m.at("nested");
  ASSERT_EQ(nested.kind, Kind::Map);
  ASSERT_EQ(nested.entries.size(), 4u);
  EXPECT_EQ(nested.entries[0].key.kind, Kind::Int);
  EXPECT_EQ(nested.entries[0].value.text, "int key");
  EXPECT_EQ(nested.entries[1].key.kind, Kind::String);
  EXPECT_EQ(nested.entries[1].value.text, "string key");
  EXPECT_EQ(nested.entries[2].key.kind, Kind::Bool);
  EXPECT_EQ(nested.entries[3].key.text, "k");
  EXPECT_EQ(nested.entries[3].value.text, "v2");
}

std::string nestedText(const Value& m, const std::string& key) {
  for (const front::MapEntry& e : m.entries)
    if (e.key.text == key) return e.value.text;
  return "<absent>";
}

// A merge only adds keys that are missing, wherever the << line stands: "one" sets b before it and
// "many" sets a after it, and both keep their own value. In a list of maps the earlier one wins,
// so "many" takes b as 2 from *b and only c from *o. An unquoted << or the merge tag marks a
// merge; a quoted '<<' without the tag is an ordinary key whose value is the map.
TEST(FrontYaml, AliasesAndMerges) {
  Result<front::ValueMap> r = front::YAMLHandler(
      "base: &b {a: 1, b: 2}\n"
      "other: &o {b: 20, c: 30}\n"
      "copy: *b\n"
      "one:\n"
      "  b: 3\n"
      "  <<: *b\n"
      "many:\n"
      "  <<: [*b, *o]\n"
      "  a: 10\n"
      "inline:\n"
      "  <<: {z: 26}\n"
      "quoted:\n"
      "  '<<': *b\n"
      "<<: *o\n"
      "tagged:\n"
      "  !!merge <<: *b\n"
      "long:\n"
      "  !<tag:yaml.org,2002:merge> '<<': {y: 25}\n"
      "c: top\n"
      "name: &n Ann\n"
      "who: *n\n");
  ASSERT_FALSE(r.err) << r.err.message;
  const front::ValueMap& m = r.value;
  EXPECT_EQ(nestedText(m.at("copy"), "a"), "1");
  const Value& one = m.at("one");
  EXPECT_EQ(nestedText(one, "a"), "1");
  EXPECT_EQ(nestedText(one, "b"), "3");  // the explicit key wins over the merged one
  const Value& many = m.at("many");
  EXPECT_EQ(nestedText(many, "a"), "10");
  EXPECT_EQ(nestedText(many, "b"), "2");  // the earlier merged map wins
  EXPECT_EQ(nestedText(many, "c"), "30");
  EXPECT_EQ(many.entries.size(), 3u);
  EXPECT_EQ(nestedText(m.at("inline"), "z"), "26");
  const Value& quoted = m.at("quoted");
  ASSERT_EQ(quoted.entries.size(), 1u);
  EXPECT_EQ(quoted.entries[0].key.text, "<<");
  EXPECT_EQ(quoted.entries[0].value.kind, Kind::Map);
  // The tag names the merge key whatever the scalar's style.
  const Value& tagged = m.at("tagged");
  ASSERT_EQ(tagged.entries.size(), 2u);
  EXPECT_EQ(nestedText(tagged, "b"), "2");
  EXPECT_EQ(nestedText(m.at("long"), "y"), "25");
  EXPECT_EQ(m.at("long").entries.size(), 1u);
  EXPECT_EQ(m.at("b").text, "20");
  EXPECT_EQ(m.at("c").text, "top");
  EXPECT_EQ(m.count("<<"), 0u);
  EXPECT_EQ(m.at("who").text, "Ann");
}

// "k: " then `open` `depth` times, `bottom`, and `close` as often as `open`:
// little text, but all of `bottom` far down.
std::string nestedFlow(const std::string& open, const std::string& bottom, const std::string& close, size_t depth) {
  std::string s = "k: ";
  for (size_t i = 0; i < depth; ++i) s += open;
  s += bottom;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s + "\n";
}

// `first`, then `s` `n` times, then `last`.
std::string repeated(const std::string& first, const std::string& s, size_t n, const std::string& last) {
  std::string out = first;
  // `s` brings its own comma and `last` has none, so repeated("", "1,", 20000, "1") holds 20001
  // items.
  for (size_t i = 0; i < n; ++i) out += s;
  return out + last;
}

TEST(FrontYaml, Errors) {
  // Nesting is limited by itself, 1001 brackets being too many. Items far down are limited as
  // well: 20001 of them under 900 levels are refused, though neither number is refused alone. The
  // last row puts the same text under a block list; substr(3) drops the "k: " that nestedFlow puts
  // in front.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"unclosed flow list", "title: [a, b\n"},
      {"bad indentation", "a:\n  b: 1\n c: 2\n"},
      {"list as key", "[a, b]: c\n"},
      {"map as key", "{a: 1}: c\n"},
      {"complex list key", "? - a\n: b\n"},
      {"alias to a list as key", "l: &l [a]\n*l : b\n"},
      {"sequence document", "- a\n- b\n"},
      {"scalar document", "just some text"},
      {"quoted scalar document", "''"},
      {"tab indentation", "a:\n\tb: 1\n"},
      {"invalid UTF-8", "title: \xFF\xFE\n"},
      {"unknown alias", "a: *nowhere\n"},
      {"self-referencing alias", "a: &x [*x]\n"},
      {"merge of a scalar", "a:\n  <<: 1\n"},
      {"merge of a list of scalars", "a:\n  <<: [1, 2]\n"},
      {"tagged merge of a scalar", "!!merge <<: x\n"},
      {"too deep", std::string(1001, '[') + std::string(1001, ']')},
      {"many items far down in flow lists", nestedFlow("[", repeated("", "1,", 20000, "1"), "]", 900)},
      {"many items far down in flow maps", nestedFlow("{a: ", repeated("{", "b: 1, ", 20000, "c: 1}"), "}", 900)},
      {"the same under a block list", repeated("k:\n  - ", "", 0, nestedFlow("[", repeated("", "1,", 20000, "1"), "]", 900).substr(3))},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    Result<front::ValueMap> r = front::YAMLHandler(text);
    EXPECT_TRUE(r.err);
    EXPECT_EQ(r.err.message.rfind("yaml: ", 0), 0u) << r.err.message;
    // A failure must not hand back the keys read before it, or a caller could use half of a broken
    // block.
    EXPECT_TRUE(r.value.empty());
  }
  // Just under the nesting limit is fine, and so are many items a few levels
  // down, or a few items far down.
  for (const std::string& text : {"a: " + std::string(998, '[') + std::string(998, ']'),
                                  nestedFlow("[", repeated("", "1,", 200000, "1"), "]", 10),
                                  nestedFlow("{a: ", repeated("{", "b: 1, ", 500, "c: 1}"), "}", 900)}) {
    // Counted as items times levels, the second text has about 2000000 and the third about 450000,
    // against some 18000000 in the refused rows, so a change to the limits has to keep them apart.
    Result<front::ValueMap> r = front::YAMLHandler(text);
    EXPECT_FALSE(r.err) << r.err.message;
  }
}

bool sameValue(const Value& a, const Value& b) {
  if (a.kind != b.kind || a.b != b.b || a.i != b.i || a.u != b.u || a.text != b.text) return false;
  if (!(a.f == b.f || (std::isnan(a.f) && std::isnan(b.f)))) return false;
  if (a.list.size() != b.list.size() || a.entries.size() != b.entries.size()) return false;
  for (size_t i = 0; i < a.list.size(); ++i) {
    if (!sameValue(a.list[i], b.list[i])) return false;
  }
  for (size_t i = 0; i < a.entries.size(); ++i) {
    if (!sameValue(a.entries[i].key, b.entries[i].key) || !sameValue(a.entries[i].value, b.entries[i].value)) {
      return false;
    }
  }
  return true;
}

bool sameMap(const front::ValueMap& a, const front::ValueMap& b) {
  if (a.size() != b.size()) return false;
  // Both maps are walked in step, which needs equal maps to give their keys in the same order; the
  // size check keeps ib from running past the end.
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    if (ia->first != ib->first || !sameValue(ia->second, ib->second)) return false;
  }
  return true;
}

// The reading without libyaml must give what libyaml gives wherever it
// accepts a text, and must accept the common shape.
TEST(FrontYaml, SimpleShapeAgreesWithLibyaml) {
  // The first `good` entries of each table fit the common shape.
  const char* keys[] = {"title", "tags", "draft", "a_b", "x-y", "1", "yes", "-k", "k k", "<<", "~", "\xC3\xA9"};
  // The counts split each table in two, so a new common-shape entry goes in front of the split and
  // raises its count; put further back, it would be used only in the mixed texts.
  const size_t goodKeys = 7;
  const char* seps[] = {": ", ":  ", ":", " : ", ":\t", ":x"};
  const size_t goodSeps = 2;
  const char* values[] = {
      "", "Hello", "Hello, world", "Tom's", "a  b", "a ", "1_000", "0x1F", "+1", ".5", ".inf", "~", "null", "yes",
      "\xE6\x9D\xB1\xE4\xBA\xAC", "\xC2\xA0x", "x\xC2\xA0", "[a, b]", "[]", "[ a ,b ]", "(x)", "a\\b", "/path",
      "[\xE6\x9D\xB1\xE4\xBA\xAC, x y]", "[yes, 1, ~, .nan]", "[a, b] ",
      "-1", "\xEF\xBB\xBFx", "a\xE2\x80\xA8" "b", "a\xC2\x85" "b", "\xFF", "\xC3", "[a,]", "[a, [b]]", "[a",
      "a]", "a#b", "a #b", "a: b", "'q'", "\"q\"", "&a x", "*a", "!t x", "|", ">", "@x", "`x", "%x", "[a, b]c",
      "x\ty", "- a", "..."};
  const size_t goodValues = 26;
  const char* breaks[] = {"\n", "\n\n", "\r\n", "\n  ", "\n- ", "\n#c\n"};
  const size_t goodBreaks = 2;
  auto pick = [](uint32_t& seed, size_t n) {
    // A linear congruential step with the wrap-around of uint32_t: the fixed seed gives the same
    // texts in every run, so a failure can be repeated. The shift drops the low bits, which repeat
    // in short cycles and would make a poor choice for a small n.
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  uint32_t seed = 5;
  int simple = 0, other = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // One to four lines. As `good` is true in even rounds, the good texts have one or three lines
    // and the mixed ones two or four.
    int lines = 1 + round % 4;
    // Every other text is made of pieces of the common shape only.
    const bool good = round % 2 == 0;
    for (int l = 0; l < lines; ++l) {
      if (l > 0) text += breaks[pick(seed, good ? goodBreaks : std::size(breaks))];
      text += keys[pick(seed, good ? goodKeys : std::size(keys))];
      text += seps[pick(seed, good ? goodSeps : std::size(seps))];
      text += values[pick(seed, good ? goodValues : std::size(values))];
    }
    Result<front::ValueMap> full = front::decodeYAML(text);
    // An empty optional means that this reader declined the text, which is no failure here; only
    // what it accepts is compared with the full decoder.
    std::optional<front::ValueMap> fast = front::decodeSimpleYAML(text);
    if (fast) {
      ++simple;
      ASSERT_FALSE(full.err) << text << "\n" << full.err.message;
      ASSERT_TRUE(sameMap(*fast, full.value)) << text;
    } else {
      ++other;
    }
    Result<front::ValueMap> handled = front::YAMLHandler(text);
    ASSERT_EQ(handled.err.failed, full.err.failed) << text;
    ASSERT_EQ(handled.err.message, full.err.message) << text;
    ASSERT_TRUE(sameMap(handled.value, full.value)) << text;
  }
  // Declining every text would pass all the checks above, so the counts make sure that both
  // outcomes occur. The 10000 even rounds are enough to reach the first bound.
  EXPECT_GE(simple, 10000);
  EXPECT_GT(other, 2000);
}

// Nesting counts with aliases followed. 600 levels are fine, and so is an alias to them at the
// top, but the same alias inside 600 more brackets makes 1200 levels, though the text itself never
// nests deeper than about 600.
TEST(FrontYaml, DeepAliasInsideDeepNestingIsRefused) {
  std::string deep = std::string(600, '[') + std::string(600, ']');
  Result<front::ValueMap> r = front::YAMLHandler("a: &d " + deep + "\nb: *d\n");
  EXPECT_FALSE(r.err) << r.err.message;
  r = front::YAMLHandler("a: &d " + deep + "\nb: " + std::string(600, '[') + "*d" +
                         std::string(600, ']') + "\n");
  EXPECT_TRUE(r.err);
}

TEST(FrontYaml, BillionLaughsIsRefused) {
  // Each later line lists the one before it ten times. "a" holds 10 strings, "b" 100 and so on to
  // "i", the ninth, with 10 to the 9th, all from well under a kilobyte of text.
  std::string bomb = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int k = 0; k < 10; ++k) bomb += (k ? ", *" : "*") + prev;
    bomb += "]\n";
  }
  Result<front::ValueMap> r = front::YAMLHandler(bomb);
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err.message.find("budget"), std::string::npos) << r.err.message;

  // Long strings repeated through aliases are weighed by their bytes.
  std::string wide = "s: &s " + std::string(60000, 'w') + "\nl: [";
  // 200 references to 60000 bytes make 12000000 bytes out of about 61 KB of text. So few values
  // are involved that counting values alone would let this through.
  for (int k = 0; k < 200; ++k) wide += k ? ", *s" : "*s";
  wide += "]\n";
  r = front::YAMLHandler(wide);
  EXPECT_TRUE(r.err);

  // Modest reuse stays within the budget.
  r = front::YAMLHandler("a: &a [x, y, z]\nb: &b [*a, *a, *a]\nc: [*b, *b]\n");
  ASSERT_FALSE(r.err) << r.err.message;
  ASSERT_EQ(r.value.at("c").list.size(), 2u);
  // c[1] is b, b[2] is a and a[0] is "x": an alias has to give the full value at each level. In
  // all, c holds 2 * 3 * 3 = 18 strings.
  EXPECT_EQ(r.value.at("c").list[1].list[2].list[0].text, "x");
}

// ---------------------------------------------------------------------------

struct NoteCase {
  const char* name;
  std::string text;
  const char* title;
  bool draft;
  const char* body;  // nullptr: the whole text
};

// The title is the scalar's text as written, so 0x1F stays "0x1F" and '' gives an empty title; a
// missing key, null, list or map gives "Untitled Page". A note is a draft for a true boolean,
// which includes a plain yes or on, or for a string that is "true" in any case. A quoted 'yes' and
// the number 1 do not count.
TEST(FrontNote, TitleDraftAndBody) {
  // When the block cannot be split or read, the note is kept whole, its byte-order mark included,
  // and nothing from the block is used: the "invalid YAML" row has draft: true and still is not a
  // draft. The body is trimmed only after a block that was read.
  const std::vector<NoteCase> cases = {
      {"no front matter", "# Heading\ntext", "Untitled Page", false, nullptr},
      {"title and trimmed body", "---\ntitle: My Note\n---\n\nSome text\n", "My Note", false,
       "Some text"},
      {"no title key", "---\nauthor: Ann\n---\nBody", "Untitled Page", false, "Body"},
      {"upper-case key", "---\nTitle: Ann\n---\nBody", "Untitled Page", false, "Body"},
      {"empty title", "---\ntitle: ''\n---\nBody", "", false, "Body"},
      {"date title", "---\ntitle: 2021-06-01\n---\n", "2021-06-01", false, ""},
      {"integer title", "---\ntitle: 2021\n---\n", "2021", false, ""},
      {"boolean title", "---\ntitle: yes\n---\n", "yes", false, ""},
      {"float title", "---\ntitle: 1.50\n---\n", "1.50", false, ""},
      {"hex title", "---\ntitle: 0x1F\n---\n", "0x1F", false, ""},
      {"infinity title", "---\ntitle: .inf\n---\n", ".inf", false, ""},
      {"tagged title", "---\ntitle: !!int '7'\n---\n", "7", false, ""},
      {"null title", "---\ntitle:\n---\n", "Untitled Page", false, ""},
      {"tilde title", "---\ntitle: ~\n---\n", "Untitled Page", false, ""},
      {"list title", "---\ntitle: [a]\n---\n", "Untitled Page", false, ""},
      {"map title", "---\ntitle: {a: 1}\n---\n", "Untitled Page", false, ""},
      {"aliased title", "---\nname: &n Ann\ntitle: *n\n---\n", "Ann", false, ""},
      {"draft true", "---\ntitle: A\ndraft: true\n---\n", "A", true, ""},
      {"draft yes", "---\ndraft: yes\n---\n", "Untitled Page", true, ""},
      {"draft on", "---\ndraft: on\n---\n", "Untitled Page", true, ""},
      {"draft y", "---\ndraft: y\n---\n", "Untitled Page", true, ""},
      {"draft quoted true", "---\ndraft: 'true'\n---\n", "Untitled Page", true, ""},
      {"draft quoted TRUE", "---\ndraft: \"TRUE\"\n---\n", "Untitled Page", true, ""},
      {"draft quoted tRuE", "---\ndraft: 'tRuE'\n---\n", "Untitled Page", true, ""},
      {"draft false", "---\ndraft: false\n---\nB", "Untitled Page", false, "B"},
      {"draft no", "---\ndraft: no\n---\n", "Untitled Page", false, ""},
      {"draft quoted yes", "---\ndraft: 'yes'\n---\n", "Untitled Page", false, ""},
      {"draft one", "---\ndraft: 1\n---\n", "Untitled Page", false, ""},
      {"draft trueish", "---\ndraft: 'truex'\n---\n", "Untitled Page", false, ""},
      {"draft list", "---\ndraft: [true]\n---\n", "Untitled Page", false, ""},
      {"draft null", "---\ndraft:\n---\n", "Untitled Page", false, ""},
      {"rule in body", "---\ntitle: A\n---\nIntro\n---\nMore\n", "A", false, "Intro\n---\nMore"},
      {"closing line at the end", "---\ntitle: A\n---", "A", false, ""},
      {"delimiter in title", "---\ntitle: a---b\n---\nBody", "a---b", false, "Body"},
      {"empty block", "---\n---\nBody", "Untitled Page", false, "Body"},
      {"unclosed block", "---\ntitle: A\nBody\n", "Untitled Page", false, nullptr},
      {"invalid YAML", "---\ntitle: [\ndraft: true\n---\nBody\n", "Untitled Page", false, nullptr},
      {"tab-indented YAML", "---\ntitle: A\nx:\n\ty: 1\n---\nBody", "Untitled Page", false,
       nullptr},
      {"non-mapping front", "---\n- a\n---\nBody", "Untitled Page", false, nullptr},
      {"invalid UTF-8 in front", "---\ntitle: \xC3\x28\n---\nBody", "Untitled Page", false,
       nullptr},
      {"short note", " ab", "Untitled Page", false, nullptr},
      {"byte-order mark kept on failure", "\xEF\xBB\xBF# Heading\n", "Untitled Page", false,
       nullptr},
      {"byte-order mark before block", "\xEF\xBB\xBF---\ntitle: A\n---\nBody", "A", false,
       "Body"},
      {"empty note", "", "Untitled Page", false, ""},
  };
  const front::Matter m = yamlMatter();
  for (const NoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    front::NoteFront nf = front::readNoteFront(m, c.text);
    EXPECT_EQ(nf.title, c.title);
    EXPECT_EQ(nf.draft, c.draft);
    EXPECT_EQ(nf.body, c.body ? std::string(c.body) : c.text);
  }
}

TEST(FrontNote, BombAndHugeFrontDoNotStopTheNote) {
  const front::Matter m = yamlMatter();
  std::string bomb = "---\ntitle: Bomb\na: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  // Eight references a line here: 9 strings in "a" times 8 to the 9th, for "b" to "j", make about
  // 1.2 billion. The good title above them is lost too, since the block is refused as a whole.
  for (char c = 'b'; c <= 'j'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    bomb += std::string(1, c) + ": &" + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" +
            prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
  }
  bomb += "---\nBody";
  front::NoteFront nf = front::readNoteFront(m, bomb);
  EXPECT_EQ(nf.title, "Untitled Page");
  EXPECT_EQ(nf.body, bomb);

  // Plain size is no reason to refuse: a title of 5 MiB written out in full is accepted, unlike
  // the 12 MB that aliases make in the test above.
  std::string big = "---\ntitle: " + std::string(5 * 1024 * 1024, 'T') + "\n---\nBody";
  nf = front::readNoteFront(m, big);
  EXPECT_EQ(nf.title.size(), 5u * 1024 * 1024);
  EXPECT_EQ(nf.body, "Body");
}

}  // namespace
