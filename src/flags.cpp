/*
 * Turns command-line arguments into an options result and builds the quoted error and help texts.
 * Parsing walks the arguments left to right, filling one result in place, and stops at the first
 * one that isn't a flag. A failure or a help request returns a fresh result instead, so values
 * read before it are dropped. Error messages and the usage text both pass doubtful text through
 * the same escaping routine.
 */
#include "flags.h"

#include <cstdint>

#include "unicode.h"
#include "utf8.h"

namespace {

constexpr char kHexLower[] = "0123456789abcdef";

// Letters, marks, numbers, punctuation, symbols and the ASCII space. Other
// spaces, controls, format characters and unassigned code points are not.
bool isPrintable(char32_t r) {
  if (r == ' ') return true;
  switch (uni::category(r)) {
    case uni::Cat::Lu: case uni::Cat::Ll: case uni::Cat::Lt: case uni::Cat::Lm: case uni::Cat::Lo:
    case uni::Cat::Mn: case uni::Cat::Mc: case uni::Cat::Me:
    case uni::Cat::Nd: case uni::Cat::Nl: case uni::Cat::No:
    case uni::Cat::Pc: case uni::Cat::Pd: case uni::Cat::Ps: case uni::Cat::Pe:
    case uni::Cat::Pi: case uni::Cat::Pf: case uni::Cat::Po:
    case uni::Cat::Sm: case uni::Cat::Sc: case uni::Cat::Sk: case uni::Cat::So:
      return true;
    default:
      return false;
  }
}

// Writes exactly `digits` digits, highest first, and drops any higher bits. For 0x7F and 2 digits,
// shift 4 gives "7" and shift 0 gives "f". The shift must be signed, since the loop ends when it
// goes below zero.
void appendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kHexLower[(v >> shift) & 0xF]);
}

// Exact spellings only, so "tRUE" is refused; on failure `out` keeps its value.
bool parseBool(std::string_view v, bool& out) {
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") {
    out = true;
    return true;
  }
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") {
    out = false;
    return true;
  }
  return false;
}

ParsedFlags fail(std::string message) {
  ParsedFlags p;
  p.action = FlagsAction::Fail;
  p.message = std::move(message);
  return p;
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    // Tested before decoding, so a stray byte such as 0xFF comes out as \xff and only that byte is
    // consumed, while a real U+FFFD in the text stays as it is.
    if (utf8::validLength(s, i) == 0) {
      const unsigned char b = static_cast<unsigned char>(s[i++]);
      out.append("\\x");
      appendHex(out, b, 2);
      continue;
    }
    const size_t start = i;
    const char32_t r = utf8::decode(s, i);
    // Both characters are punctuation, so isPrintable() would let them through bare; this test has
    // to come first.
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
      continue;
    }
    if (isPrintable(r)) {
      out.append(s.substr(start, i - start));
      continue;
    }
    switch (r) {
      case '\a': out.append("\\a"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\v': out.append("\\v"); break;
      default:
        if (r < ' ' || r == 0x7F) {
          out.append("\\x");
          appendHex(out, r, 2);
        } else if (r < 0x10000) {
          out.append("\\u");
          appendHex(out, r, 4);
        } else {
          out.append("\\U");
          appendHex(out, r, 8);
        }
        break;
    }
  }
  out.push_back('"');
  return out;
}

ParsedFlags parseFlags(const std::vector<std::string>& args) {
  ParsedFlags res;
  Options& o = res.options;
  size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t minuses = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options and is used up
      minuses = 2;
    }
    std::string_view name = std::string_view(arg).substr(minuses);
    // `name` has at least one character here, because a lone "-" and "--" have left the loop.
    // "---x" and "-=x" fail.
    if (name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    ++next;

    // An "=" can only split a name after its first character, which was
    // checked above not to be one.
    bool hasValue = false;
    std::string_view value;
    // The first "=" splits, so "-root=a=b" sets root to "a=b".
    size_t eq = name.find('=', 1);
    if (eq != std::string_view::npos) {
      hasValue = true;
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    // The switch never takes the next argument: "-index false" sets it to true, and "false" then
    // ends the parsing.
    if (name == "index") {
      bool b = true;
      if (hasValue && !parseBool(value, b)) {
        return fail("invalid boolean value " + quote(value) + " for -" + std::string(name) +
                    ": parse error");
      }
      o.index = b;
      continue;
    }
    std::string* target = name == "input"    ? &o.input
                          : name == "output" ? &o.output
                          : name == "root"   ? &o.root
                                             : nullptr;
    if (target == nullptr) {
      if (name == "help" || name == "h") {
        ParsedFlags help;
        help.action = FlagsAction::Help;
        return help;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    if (!hasValue) {
      // `next` is already past the flag. The following argument is taken whatever it looks like,
      // so "-input -root" sets input to "-root".
      if (next == args.size()) return fail("flag needs an argument: -" + std::string(name));
      value = args[next++];
    }
    *target = std::string(value);
  }
  return res;
}

ParsedFlags parseFlags(int argc, const char* const* argv) {
  std::vector<std::string> args;
  if (argc > 1) args.assign(argv + 1, argv + argc);
  return parseFlags(args);
}

std::string usage(std::string_view progName) {
  struct Entry {
    const char* name;
    const char* text;
    const std::string* defaultText;  // nullptr for the switch, whose default (false) is not shown
  };
  // The defaults shown are those a run starts from; entries in ascending order of name.
  const Options defaults;
  const Entry entries[] = {
      {"index", "Whether to index the content", nullptr},
      {"input", "Input Directory", &defaults.input},
      {"output", "Output Directory", &defaults.output},
      {"root", "Root Directory (for config parsing)", &defaults.root},
  };
  std::string u;
  u.reserve(256 + progName.size());
  u.append("Usage of ").append(progName).append(":\n");
  for (const Entry& e : entries) {
    u.append("  -").append(e.name);
    if (e.defaultText != nullptr) u.append(" string");
    u.append("\n    \t").append(e.text);
    // An empty default is left out rather than shown as "".
    if (e.defaultText != nullptr && !e.defaultText->empty()) {
      u.append(" (default ").append(quote(*e.defaultText)).append(")");
    }
    u.push_back('\n');
  }
  return u;
}
