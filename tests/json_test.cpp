/*
 * Checks JSON string escaping, the layout of nested values and the formatting of times. Escaping
 * is tested twice: a table gives inputs with their exact literals, and a slow decoder written here
 * is compared with the code under test on random bytes. Both go through one small helper, so they
 * see the same output. The writer tests make calls in document order, closing what they open
 * before taking the text. The time tests pair instants and offsets with the expected text or
 * error.
 */
#include "json.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Starts from an empty string because appendString adds to what is already there. The result
// includes the surrounding quotes.
std::string literal(std::string_view s) {
  std::string out;
  json::appendString(out, s);
  return out;
}

TEST(Json, StringEscapes) {
  struct Row {
    const char* name;
    // A std::string rather than a char pointer, so that a row can hold a zero byte; that row
    // passes its length of 2 explicitly.
    std::string in;
    std::string want;
  };
  const Row rows[] = {
      {"plain", "abc", "\"abc\""},
      {"empty", "", "\"\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line feed, return, tab", "\n\r\t", "\"\\n\\r\\t\""},
      {"backspace and form feed", "\b\f", "\"\\u0008\\u000c\""},
      {"nul and unit separator", std::string("\0\x1f", 2), "\"\\u0000\\u001f\""},
      {"markup characters", "<b>&", "\"\\u003cb\\u003e\\u0026\""},
      {"delete kept", "\x7f", "\"\x7f\""},
      {"slash kept", "a/b", "\"a/b\""},
      {"two-byte kept", "\xC3\xA9", "\"\xC3\xA9\""},
      {"four-byte kept", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"replacement character kept", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
      {"line separator", "\xE2\x80\xA8", "\"\\u2028\""},
      {"paragraph separator", "\xE2\x80\xA9", "\"\\u2029\""},
      {"neighbour of separators kept", "\xE2\x80\xAA", "\"\xE2\x80\xAA\""},
      {"lone continuation byte", "a\x80" "b", "\"a\\ufffdb\""},
      {"invalid lead byte", "\xFF", "\"\\ufffd\""},
      {"truncated sequence, each byte", "\xE2\x82", "\"\\ufffd\\ufffd\""},
      {"truncated then ASCII", "\xE2\x82x", "\"\\ufffd\\ufffdx\""},
      {"overlong slash", "\xC0\xAF", "\"\\ufffd\\ufffd\""},
      {"overlong three-byte", "\xE0\x80\xAF", "\"\\ufffd\\ufffd\\ufffd\""},
      {"surrogate half", "\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"highest code point kept", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
      {"quote closing a block of sixteen", std::string(15, 'a') + "\"", "\"" + std::string(15, 'a') + "\\\"\""},
      {"sequence across a block edge", std::string(15, 'a') + "\xC3\xA9" "b",
       "\"" + std::string(15, 'a') + "\xC3\xA9" "b\""},
      {"separator after a sequence", "\xC3\xA9\xE2\x80\xA8\xC3\xA9", "\"\xC3\xA9\\u2028\xC3\xA9\""},
      {"stray byte between sequences", "\xC3\xA9\xBF\xC3\xA9", "\"\xC3\xA9\\ufffd\xC3\xA9\""},
  };
  for (const Row& r : rows) EXPECT_EQ(literal(r.in), r.want) << r.name;
}

// The escaping rules byte by byte, decoding each sequence to its code point:
// slow and plain, to check the fast scanning against.
std::string referenceLiteral(std::string_view s) {
  std::string out = "\"";
  // There is no step in the loop header: every branch must advance i itself, by one byte or by a
  // whole sequence.
  for (size_t i = 0; i < s.size();) {
    // Plain char may be signed, and then bytes from 0x80 up would be negative and pass the ASCII
    // test below.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      static const char kHex[] = "0123456789abcdef";
      if (c == '"') {
        out += "\\\"";
      } else if (c == '\\') {
        out += "\\\\";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // The lead byte fixes the length. Zero means it cannot start a sequence: a continuation byte
    // (0x80 to 0xBF) or 0xF8 and above. C0 and C1 still count as leads of two and are refused by
    // the minimum below.
    size_t len = c >= 0xF8 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    char32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    // A sequence that would run past the end is refused here, and the loop tests ok first, so s[i
    // + k] stays in bounds.
    bool ok = len != 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const unsigned char b = static_cast<unsigned char>(s[i + k]);
      ok = (b & 0xC0) == 0x80;
      // Each continuation byte adds six bits: C3 A9 starts as 3, and (3 << 6) | 0x29 gives 0xE9.
      cp = (cp << 6) | (b & 0x3F);
    }
    // The smallest code point that needs this many bytes. C0 AF decodes to 0x2F, below 0x80, so it
    // is an overlong form.
    const char32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    ok = ok && cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!ok) {
      out += "\\ufffd";
      // Steps over one byte only, whatever length the lead byte promised. The bytes after it are
      // read afresh, so ED A0 80 gives three replacements and an ASCII byte after a cut-off
      // sequence survives.
      ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += len;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out + "\"";
}

// Random text of every kind of piece, at every length and alignment: plain
// runs, each character that needs escaping, well-formed sequences of each
// length, the separators and their neighbours, surrogates, overlong forms,
// cut-off sequences and single random bytes. Fixed seed, so a failure repeats.
TEST(Json, StringEscapesAgreeWithAPlainReading) {
  std::mt19937 rng(7);
  // Does not check its argument, so surrogates come out as three-byte sequences that a decoder
  // must refuse. Values must be at least 0x80; smaller ones would come out overlong.
  auto encode = [](char32_t cp) {
    std::string e;
    if (cp < 0x800) {
      e += static_cast<char>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
      e += static_cast<char>(0xE0 | (cp >> 12));
      e += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
      e += static_cast<char>(0xF0 | (cp >> 18));
      e += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      e += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    e += static_cast<char>(0x80 | (cp & 0x3F));
    return e;
  };
  // Both ends are inclusive. The last two ranges are narrow so that the separators with their
  // neighbours, and the surrogates with the valid code points on either side, turn up often.
  const char32_t ranges[][2] = {{0x80, 0x7FF}, {0x800, 0xFFFF}, {0x10000, 0x10FFFF}, {0x2026, 0x202A},
                                {0xD7FF, 0xE000}};
  int failures = 0;
  // Stops after ten failures, so one broken rule does not print thousands of messages.
  for (int round = 0; round < 20000 && failures < 10; ++round) {
    std::string in;
    const int pieces = static_cast<int>(rng() % 40);
    for (int k = 0; k < pieces; ++k) {
      switch (rng() % 8) {
        case 0:
          in.append(rng() % 24, static_cast<char>('a' + rng() % 26));
          break;
        case 1: {
          static const char kOne[] = "\"\\<>&\n\r\t\b\x01\x1f\x7f /";
          in += kOne[rng() % (sizeof kOne - 1)];
          break;
        }
        case 2:
        case 3: {
          const auto& r = ranges[rng() % 5];
          in += encode(r[0] + static_cast<char32_t>(rng() % (r[1] - r[0] + 1)));
          break;
        }
        // The prefix lacks at least the last byte and may be empty. The largest code point drawn
        // is 0x80 + 0x10FF7F, which is 0x10FFFF. The next piece may happen to complete the
        // sequence.
        case 4: {
          // A cut-off sequence.
          std::string e = encode(0x80 + static_cast<char32_t>(rng() % 0x10FF80));
          in += e.substr(0, rng() % e.size());
          break;
        }
        case 5:
          in += static_cast<char>(0x80 + rng() % 0x80);
          break;
        // C1 BF, E0 9F BF and F0 8F BF BF decode to 0x7F, 0x7FF and 0xFFFF, each one below the
        // minimum for its length. F4 90 80 80 is 0x110000, the first value past the limit.
        case 6: {
          // Overlong forms of small values, and code points past U+10FFFF.
          static const char* const odd[] = {"\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF",
                                            "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80"};
          in += odd[rng() % 7];
          break;
        }
        default:
          in += static_cast<char>(rng() % 256);
          break;
      }
    }
    if (literal(in) != referenceLiteral(in)) {
      ++failures;
      ADD_FAILURE() << "input of " << in.size() << " bytes: " << referenceLiteral(in);
    }
  }
  EXPECT_EQ(failures, 0);
}

// Nested values indent by two spaces per level, a value stays on the line of its key, and empty
// containers close at once as {} or [] at any depth shown.
TEST(Json, Layout) {
  json::Writer w;
  w.beginObject();
  w.key("a");
  w.beginArray();
  w.string("x");
  w.beginObject();
  w.endObject();
  w.beginArray();
  w.endArray();
  w.null();
  w.endArray();
  w.key("b");
  w.beginObject();
  w.key("c");
  w.string("d");
  w.endObject();
  w.key("e");
  w.null();
  w.endObject();
  EXPECT_EQ(w.take(),
            "{\n"
            "  \"a\": [\n"
            "    \"x\",\n"
            "    {},\n"
            "    [],\n"
            "    null\n"
            "  ],\n"
            "  \"b\": {\n"
            "    \"c\": \"d\"\n"
            "  },\n"
            "  \"e\": null\n"
            "}");
}

// One Writer makes four documents in a row: take must leave it ready for a new top-level value, or
// text, commas or indentation from the last would show in the next.
TEST(Json, TopLevelValues) {
  json::Writer w;
  w.beginObject();
  w.endObject();
  EXPECT_EQ(w.take(), "{}");
  w.beginArray();
  w.endArray();
  EXPECT_EQ(w.take(), "[]");
  w.null();
  EXPECT_EQ(w.take(), "null");
  w.string("<");
  EXPECT_EQ(w.take(), "\"\\u003c\"");
}

// Keys must pass through the same escaping as string values, and an empty string is still written
// as a value.
TEST(Json, KeysAreEscaped) {
  json::Writer w;
  w.beginObject();
  w.key("a\"\t");
  w.string("");
  w.endObject();
  EXPECT_EQ(w.take(), "{\n  \"a\\\"\\t\": \"\"\n}");
}

TEST(Json, FormatTime) {
  struct Row {
    const char* name;
    // Seconds since the epoch, nanoseconds, and the offset from UTC in seconds, positive to the
    // east.
    Timestamp t;
    const char* want;
  };
  // The offset shifts the printed clock, not the instant: 1614834367 is 05:06:07 UTC, so 3600
  // prints 06:06:07+01:00. Offset zero prints Z, and a fraction loses its trailing zeros, or
  // vanishes when zero.
  const Row rows[] = {
      {"epoch", {0, 0, 0}, "1970-01-01T00:00:00Z"},
      {"half second", {0, 500000000, 0}, "1970-01-01T00:00:00.5Z"},
      {"one nanosecond", {0, 1, 0}, "1970-01-01T00:00:00.000000001Z"},
      {"all nine digits", {0, 123456789, 0}, "1970-01-01T00:00:00.123456789Z"},
      {"trailing zeros trimmed", {0, 120000000, 0}, "1970-01-01T00:00:00.12Z"},
      {"east offset", {1614834367, 0, 3600}, "2021-03-04T06:06:07+01:00"},
      {"west offset with minutes", {1614834367, 0, -(9 * 3600 + 30 * 60)},
       "2021-03-03T19:36:07-09:30"},
      {"offset crosses the year", {1609459199, 0, 3600}, "2021-01-01T00:59:59+01:00"},
      {"leap day", {951782400, 0, 0}, "2000-02-29T00:00:00Z"},
      {"day after leap day", {951868800, 0, 0}, "2000-03-01T00:00:00Z"},
      {"century not leap", {4107542400, 0, 0}, "2100-03-01T00:00:00Z"},
      {"before the epoch", {-1, 0, 0}, "1969-12-31T23:59:59Z"},
      {"first day of year zero", {-62167219200, 0, 0}, "0000-01-01T00:00:00Z"},
      {"last second of 9999", {253402300799, 999999999, 0},
       "9999-12-31T23:59:59.999999999Z"},
  };
  for (const Row& r : rows) {
    Result<std::string> got = json::formatTime(r.t);
    EXPECT_FALSE(got.err) << r.name << ": " << got.err.message;
    EXPECT_EQ(got.value, r.want) << r.name;
  }
}

// These instants lie one second outside the first and last that the table above accepts. The error
// text still spells out the date, with a five-digit or negative year.
TEST(Json, FormatTimeOutOfRange) {
  Result<std::string> late = json::formatTime({253402300800, 0, 0});
  ASSERT_TRUE(late.err);
  EXPECT_EQ(late.err.message,
            "write time 10000-01-01T00:00:00Z: year outside of range [0,9999]");

  // Year zero exists in this calendar, so the second before it belongs to year -0001.
  Result<std::string> early = json::formatTime({-62167219201, 0, 0});
  ASSERT_TRUE(early.err);
  EXPECT_EQ(early.err.message,
            "write time -0001-12-31T23:59:59Z: year outside of range [0,9999]");

  // The offset decides the year: the same instant is in year 10000 east of UTC.
  EXPECT_TRUE(json::formatTime({253402300799, 0, 3600}).err);

  // Extreme values neither overflow nor hang.
  EXPECT_TRUE(json::formatTime({INT64_MAX, 0, 50400}).err);
  // The offset, fourteen hours, pushes further the same way as the extreme value, so a plain
  // 64-bit sum of the two would leave the range.
  EXPECT_TRUE(json::formatTime({INT64_MIN, 0, -50400}).err);
}

}  // namespace
