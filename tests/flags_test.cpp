/*
 * Checks the command-line parser and the texts it produces. parseFlags turns the arguments into a
 * ParsedFlags: an action (Run, Help or Fail), the options and, on Fail, a message. The rows for
 * accepted arguments give all four options, so they also pin the defaults: input and output ".",
 * root ".." and index false. The messages for bad booleans show the value in the escaped form that
 * quote is tested for.
 */
#include "flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "usage_text.h"

namespace {

TEST(Flags, Accepted) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    Options want;
  };
  // A text option takes the next argument whatever it looks like, so "-input -index" sets input to
  // "-index". The switch takes a value only after '=': in "-index false -input x" the word "false"
  // is a non-option that ends parsing, which leaves index true and input at its default.
  const Row rows[] = {
      {"no arguments", {}, {".", ".", "..", false}},
      {"switch then value ends parsing", {"-index", "false", "-input", "x"}, {".", ".", "..", true}},
      {"text option takes an option-like value", {"-input", "-index"}, {"-index", ".", "..", false}},
      {"double dash with equals", {"--output=public"}, {".", "public", "..", false}},
      {"separate value", {"-output", "public"}, {".", "public", "..", false}},
      {"empty value", {"-input="}, {"", ".", "..", false}},
      {"value holds equals", {"-input=a=b"}, {"a=b", ".", "..", false}},
      {"non-option ends parsing", {"notes", "-index"}, {".", ".", "..", false}},
      {"double dash ends parsing", {"-index", "--", "-input", "x"}, {".", ".", "..", true}},
      {"lone dash ends parsing", {"-", "-index"}, {".", ".", "..", false}},
      {"last value wins", {"-root", "a", "-root=b"}, {".", ".", "b", false}},
      {"switch set then cleared", {"-index", "-index=false"}, {".", ".", "..", false}},
      {"all four", {"-input", "in", "--output", "out", "-root=r", "--index=1"}, {"in", "out", "r", true}},
      {"empty separate value", {"-root", ""}, {".", ".", "", false}},
      {"an error after the end is not seen", {"x", "-nope"}, {".", ".", "..", false}},
  };
  for (const Row& r : rows) {
    ParsedFlags p = parseFlags(r.args);
    EXPECT_EQ(p.action, FlagsAction::Run) << r.name << ": " << p.message;
    EXPECT_EQ(p.options.input, r.want.input) << r.name;
    EXPECT_EQ(p.options.output, r.want.output) << r.name;
    EXPECT_EQ(p.options.root, r.want.root) << r.name;
    EXPECT_EQ(p.options.index, r.want.index) << r.name;
  }
}

TEST(Flags, BooleanValues) {
  for (const char* v : {"1", "t", "T", "TRUE", "true", "True"}) {
    // The first argument sets the opposite value, so the result can only come from the spelling
    // under test.
    ParsedFlags p = parseFlags({"-index=false", std::string("-index=") + v});
    EXPECT_EQ(p.action, FlagsAction::Run) << v;
    EXPECT_TRUE(p.options.index) << v;
  }
  for (const char* v : {"0", "f", "F", "FALSE", "false", "False"}) {
    ParsedFlags p = parseFlags({"-index", std::string("-index=") + v});
    EXPECT_EQ(p.action, FlagsAction::Run) << v;
    EXPECT_FALSE(p.options.index) << v;
  }
}

TEST(Flags, Help) {
  // Help wins as soon as it is reached: a value on it is ignored, and the unknown "-nope" behind
  // it is not reported.
  const std::vector<std::vector<std::string>> rows = {
      {"-h"}, {"-help"}, {"--h"}, {"--help"}, {"-help=x"}, {"-index", "-h", "-nope"},
  };
  for (const auto& args : rows) EXPECT_EQ(parseFlags(args).action, FlagsAction::Help) << args[0];
}

TEST(Flags, Errors) {
  struct Row {
    std::vector<std::string> args;
    const char* want;
  };
  // Syntax errors repeat the argument as typed, but the other messages name the option with one
  // dash and without its value: "--root" is reported as "-root" and "-nope=1" as "-nope". An empty
  // value is fine for a text option but not for the switch.
  const Row rows[] = {
      {{"-Index"}, "flag provided but not defined: -Index"},
      {{"-nope=1"}, "flag provided but not defined: -nope"},
      {{"-HELP"}, "flag provided but not defined: -HELP"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-input"}, "flag needs an argument: -input"},
      {{"-index", "--root"}, "flag needs an argument: -root"},
      {{"-index=yes"}, "invalid boolean value \"yes\" for -index: parse error"},
      {{"-index="}, "invalid boolean value \"\" for -index: parse error"},
      {{"--index=a\"b\\c\n"}, "invalid boolean value \"a\\\"b\\\\c\\n\" for -index: parse error"},
      {{"-index=\xFF"}, "invalid boolean value \"\\xff\" for -index: parse error"},
  };
  for (const Row& r : rows) {
    ParsedFlags p = parseFlags(r.args);
    EXPECT_EQ(p.action, FlagsAction::Fail) << r.args[0];
    EXPECT_EQ(p.message, r.want) << r.args[0];
  }
}

TEST(Flags, ArgvSkipsProgramName) {
  const char* argv[] = {"noteindex", "-output", "public", "-index"};
  ParsedFlags p = parseFlags(4, argv);
  EXPECT_EQ(p.action, FlagsAction::Run);
  EXPECT_EQ(p.options.output, "public");
  EXPECT_TRUE(p.options.index);

  // argv[0] is skipped whatever it holds, so the switch here stays off.
  const char* only[] = {"-index"};
  EXPECT_FALSE(parseFlags(1, only).options.index);
}

TEST(Flags, Usage) {
  EXPECT_EQ(usage("./noteindex"), std::string("Usage of ./noteindex:\n") + kUsageOptions);
}

TEST(Flags, Quote) {
  struct Row {
    const char* name;
    std::string in;
    std::string want;
  };
  const Row rows[] = {
      {"plain", "yes", "\"yes\""},
      {"empty", "", "\"\""},
      {"quote and backslash", "\"\\", "\"\\\"\\\\\""},
      {"named controls", "\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {"other control", std::string("\0\x1b", 2), "\"\\x00\\x1b\""},
      {"delete", "\x7f", "\"\\x7f\""},
      {"space kept", "a b", "\"a b\""},
      {"printable non-ASCII kept", "\xC3\xA9\xE2\x82\xAC", "\"\xC3\xA9\xE2\x82\xAC\""},
      {"replacement character kept", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
      {"no-break space", "\xC2\xA0", "\"\\u00a0\""},
      {"C1 control", "\xC2\x85", "\"\\u0085\""},
      {"zero width space", "\xE2\x80\x8B", "\"\\u200b\""},
      {"line separator", "\xE2\x80\xA8", "\"\\u2028\""},
      {"private use above the BMP", "\xF3\xB0\x80\x80", "\"\\U000f0000\""},
      {"emoji kept", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"invalid bytes", "a\xFF\xC0\xAF", "\"a\\xff\\xc0\\xaf\""},
      {"truncated sequence", "\xE2\x82", "\"\\xe2\\x82\""},
      {"surrogate encoding", "\xED\xA0\x80", "\"\\xed\\xa0\\x80\""},
  };
  for (const Row& r : rows) EXPECT_EQ(quote(r.in), r.want) << r.name;
}

}  // namespace
