// The command line: the input, split at NUL bytes, is the argument vector
// (the first piece plays the program name).
//
// Properties: parseFlags agrees with a second reading of the option rules
// written here from their description (action, every setting and the exact
// message); a Fail message is one of the four known forms; the quoted value
// in an "invalid boolean value" message reads back to the value; usage() is
// the fixed text around the program name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "flags.h"
#include "fuzz_util.h"

namespace {

// The expected outcome that the fuzz entry compares with parseFlags. Which fields count depends on
// action: options only for Run, message or badValue only for Fail, with badBool telling which of
// the two.
struct Model {
  FlagsAction action = FlagsAction::Run;
  Options options;
  std::string message;   // exact, except for the bool form
  std::string badValue;  // the value of an "invalid boolean value" failure
  bool badBool = false;
};

// Exact spellings only: "tRUE" or an empty string is in neither this list nor the false one, and
// model() turns such a value into a failure.
bool boolTrue(std::string_view v) {
  return v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True";
}
bool boolFalse(std::string_view v) {
  return v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False";
}

// Walks the arguments left to right and returns at the first failure or help request, so what
// follows it has no effect. An argument that isn't a flag ends the walk with action still Run.
Model model(const std::vector<std::string>& args) {
  Model r;
  Options o;
  for (size_t i = 0; i < args.size();) {
    const std::string& a = args[i];
    // An empty argument, a lone "-" or a plain word ends the flags. The size test comes first so
    // that a[0] and a[1] exist.
    if (a.size() < 2 || a[0] != '-') break;
    // Must precede the name cut, which would leave "--" with an empty name.
    if (a == "--") break;
    std::string name = a.substr(a[1] == '-' ? 2 : 1);
    // "---x" leaves "-x" and "-=v" leaves "=v"; both are refused, and the message repeats the
    // argument with its dashes.
    if (name[0] == '-' || name[0] == '=') {
      r.action = FlagsAction::Fail;
      r.message = "bad flag syntax: " + a;
      return r;
    }
    // From here i is the argument after the flag, which a flag without "=" may take as its value.
    ++i;
    bool hasValue = false;
    std::string value;
    // The first "=" splits, so "-root=a=b" gives name "root" and value "a=b". "-input=" has a
    // value, the empty one, and takes no further argument.
    for (size_t k = 1; k < name.size(); ++k) {
      if (name[k] == '=') {
        hasValue = true;
        value = name.substr(k + 1);
        name.resize(k);
        break;
      }
    }
    // The boolean flag never takes the next argument: in "-index false" index becomes true and
    // "false" then ends the flags.
    if (name == "index") {
      if (!hasValue || boolTrue(value)) {
        o.index = true;
      } else if (boolFalse(value)) {
        o.index = false;
      } else {
        r.action = FlagsAction::Fail;
        r.badBool = true;
        r.badValue = value;
        return r;
      }
      continue;
    }
    if (name != "input" && name != "output" && name != "root") {
      // Help is recognised whether or not a value is attached, so "-h=1" asks for it too.
      if (name == "help" || name == "h") {
        r.action = FlagsAction::Help;
        return r;
      }
      r.action = FlagsAction::Fail;
      r.message = "flag provided but not defined: -" + name;
      return r;
    }
    if (!hasValue) {
      if (i == args.size()) {
        r.action = FlagsAction::Fail;
        r.message = "flag needs an argument: -" + name;
        return r;
      }
      // Taken as it stands, even with a leading dash: "-input -root" sets input to "-root".
      value = args[i++];
    }
    (name == "input" ? o.input : name == "output" ? o.output : o.root) = value;
  }
  // Copied only when the walk ends without failure or help; the earlier returns leave the default
  // options.
  r.options = o;
  return r;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a Go-style double-quoted string back; false when `q` is not one
// whose every character is printable ASCII or well-formed UTF-8 outside
// the escapes.
bool unquote(std::string_view q, std::string& out) {
  // The size test keeps a single quote character from serving as both opening and closing quote.
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return false;
  q = q.substr(1, q.size() - 2);
  // Checked on the quoted form, before decoding, because \x escapes may rightly produce bytes that
  // aren't UTF-8.
  if (!fuzz::isWellFormed(q)) return false;
  for (size_t i = 0; i < q.size();) {
    unsigned char c = static_cast<unsigned char>(q[i]);
    if (c == '"' || c < 0x20 || c == 0x7F) return false;
    if (c != '\\') {
      out.push_back(q[i++]);
      continue;
    }
    if (i + 1 >= q.size()) return false;
    char e = q[i + 1];
    i += 2;
    size_t digits = 0;
    // In the one-letter cases continue moves the outer loop on; only x, u and U break out to the
    // digit reading below.
    switch (e) {
      case '"': out.push_back('"'); continue;
      case '\\': out.push_back('\\'); continue;
      case 'a': out.push_back('\a'); continue;
      case 'b': out.push_back('\b'); continue;
      case 'f': out.push_back('\f'); continue;
      case 'n': out.push_back('\n'); continue;
      case 'r': out.push_back('\r'); continue;
      case 't': out.push_back('\t'); continue;
      case 'v': out.push_back('\v'); continue;
      case 'x': digits = 2; break;
      case 'u': digits = 4; break;
      case 'U': digits = 8; break;
      default: return false;
    }
    if (i + digits > q.size()) return false;
    // Eight hex digits at most, so 32 bits can't overflow.
    uint32_t v = 0;
    for (size_t k = 0; k < digits; ++k) {
      int d = hexDigit(q[i + k]);
      if (d < 0) return false;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    i += digits;
    if (digits == 2) {
      out.push_back(static_cast<char>(v));  // a raw byte
    } else {
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
      fuzz::appendUtf8(v, out);
    }
  }
  return true;
}

// substr clamps the length, so a text shorter than the prefix compares unequal.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> argv = fuzz::splitAtNul(fuzz::asText(data, size));
  // splitAtNul returns at least one piece, so front() exists even for empty input.
  const std::string prog = argv.front();
  std::vector<std::string> args(argv.begin() + 1, argv.end());

  const ParsedFlags got = parseFlags(args);
  const Model want = model(args);
  FUZZ_CHECK(got.action == FlagsAction::Run || got.action == FlagsAction::Help ||
             got.action == FlagsAction::Fail);
  FUZZ_CHECK(got.action == want.action);
  if (got.action == FlagsAction::Run) {
    FUZZ_CHECK(got.options.input == want.options.input);
    FUZZ_CHECK(got.options.output == want.options.output);
    FUZZ_CHECK(got.options.root == want.options.root);
    FUZZ_CHECK(got.options.index == want.options.index);
  }
  if (got.action == FlagsAction::Fail) {
    const std::string& msg = got.message;
    FUZZ_CHECK(startsWith(msg, "bad flag syntax: ") ||
               startsWith(msg, "flag provided but not defined: -") ||
               startsWith(msg, "flag needs an argument: -") ||
               startsWith(msg, "invalid boolean value \""));
    // The model doesn't predict how the value is quoted, so the message is cut between its fixed
    // head and tail and the middle is decoded and compared.
    if (want.badBool) {
      const std::string_view head = "invalid boolean value ";
      const std::string_view tail = " for -index: parse error";
      FUZZ_CHECK(startsWith(msg, head));
      // The length test keeps head and tail from overlapping and the subtractions here and below
      // from wrapping round.
      FUZZ_CHECK(msg.size() >= head.size() + tail.size() &&
                 std::string_view(msg).substr(msg.size() - tail.size()) == tail);
      std::string back;
      FUZZ_CHECK(unquote(std::string_view(msg).substr(head.size(), msg.size() - head.size() - tail.size()),
                         back));
      FUZZ_CHECK(back == want.badValue);
    } else {
      FUZZ_CHECK(msg == want.message);
    }
  }

  // The same vector through the argc/argv entry.
  std::vector<const char*> cargv;
  // The pointers refer into argv, which must stay unchanged while they are used. The pieces hold
  // no NUL, so each C string carries its whole text.
  for (const std::string& a : argv) cargv.push_back(a.c_str());
  const ParsedFlags viaMain = parseFlags(static_cast<int>(cargv.size()), cargv.data());
  FUZZ_CHECK(viaMain.action == got.action && viaMain.message == got.message);

  const std::string u = usage(prog);
  const std::string fixed =
      ":\n"
      "  -index\n"
      "    \tWhether to index the content\n"
      "  -input string\n"
      "    \tInput Directory (default \".\")\n"
      "  -output string\n"
      "    \tOutput Directory (default \".\")\n"
      "  -root string\n"
      "    \tRoot Directory (for config parsing) (default \"..\")\n";
  FUZZ_CHECK(u == "Usage of " + prog + fixed);
  return 0;
}
