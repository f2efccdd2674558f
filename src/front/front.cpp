#include "front/front.h"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "hash.h"
#include "unicode.h"
#include "utf8.h"

namespace front {

const Error& ErrIsEmpty() {
  static const Error e = Error::make("front: an empty file");
  return e;
}

const Error& ErrUnknownDelim() {
  static const Error e = Error::make("front: unknown delim");
  return e;
}

bool Is(const Error& err, const Error& target) {
  return err.failed == target.failed && err.message == target.message;
}

Matter NewMatter() { return Matter{}; }

void Matter::Handle(std::string delim, HandlerFunc fn) {
  handlers.insert_or_assign(std::move(delim), std::move(fn));
}

namespace {

// White space is judged on decoded code points so that a byte which is not
// valid UTF-8 is never taken for it.
std::string_view dropSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t n = utf8::validLength(s, b);
    if (n == 0) break;
    size_t i = b;
    if (!uni::isWhiteSpace(utf8::decode(s, i))) break;
    b += n;
  }
  size_t e = s.size();
  while (e > b) {
    // The last well-formed sequence ending at e, if any (at most one length fits).
    size_t start = e;
    for (size_t k = 1; k <= 4 && k <= e - b; ++k) {
      if (utf8::validLength(s, e - k) == k) {
        start = e - k;
        break;
      }
    }
    if (start == e) break;
    size_t i = start;
    if (!uni::isWhiteSpace(utf8::decode(s, i))) break;
    e = start;
  }
  return s.substr(b, e - b);
}

// A line that closes a block: the delimiter alone, then only spaces, tabs and
// carriage returns.
bool isClosingLine(std::string_view line, std::string_view delim) {
  if (line.substr(0, delim.size()) != delim) return false;
  for (size_t i = delim.size(); i < line.size(); ++i) {
    char c = line[i];
    if (c != ' ' && c != '\t' && c != '\r') return false;
  }
  return true;
}

}  // namespace

Parsed Matter::Parse(std::string_view input) const {
  Parsed out;
  std::string_view text = input;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.empty()) return out;
  if (text.size() < 4) {
    out.err = ErrIsEmpty();
    return out;
  }
  std::string_view delim = text.substr(0, 3);
  auto h = handlers.find(delim);
  if (h == handlers.end()) {
    out.err = ErrUnknownDelim();
    return out;
  }
  // The closing line is looked for from the line after the opening one.
  size_t lineStart = text.find('\n', 3);
  while (lineStart != std::string_view::npos) {
    ++lineStart;
    size_t lineEnd = text.find('\n', lineStart);
    std::string_view line = text.substr(
        lineStart, (lineEnd == std::string_view::npos ? text.size() : lineEnd) - lineStart);
    if (isClosingLine(line, delim)) {
      std::string_view frontText = dropSpace(text.substr(3, lineStart - 3));
      std::string_view body =
          lineEnd == std::string_view::npos ? std::string_view{} : text.substr(lineEnd + 1);
      Result<ValueMap> r = h->second(frontText);
      if (r.err) {
        out.err = r.err;
        return out;
      }
      out.front = std::move(r.value);
      out.body = dropSpace(body);
      return out;
    }
    lineStart = lineEnd;
  }
  out.err = ErrUnknownDelim();
  return out;
}

// ---------------------------------------------------------------------------
// YAML

namespace {

// Limits that no real front matter comes near: they keep a hostile block
// (deep nesting, nested aliases) from costing more than a small multiple of
// its own size in time and memory.
constexpr size_t kMaxDepth = 1000;
constexpr uint64_t kMaxAliasNodes = 1'000'000;
constexpr uint64_t kMaxAliasBytes = 64ull << 20;
// libyaml keeps one entry a level of open flow collection ([...] or {...})
// and looks at every one of them for each token it reads, so its time grows
// with tokens times flow depth: 4 MB of items 990 levels down took 14 s. The
// events are charged the depth they arrive at; a document past a small
// multiple of its size in such work is refused as too deep for its size.
constexpr uint64_t kFlowWorkBase = 4'000'000;
constexpr uint64_t kFlowWorkPerByte = 8;

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

Value scalar(Value::Kind k, std::string_view text) {
  Value v;
  v.kind = k;
  v.text = std::string(text);
  return v;
}

bool oneOf(std::string_view s, std::initializer_list<std::string_view> forms) {
  return std::find(forms.begin(), forms.end(), s) != forms.end();
}

// Most scalars are titles and tags, longer than any of the fixed forms; their
// length alone rules those out.
constexpr size_t kLongestFixedForm = 5;

bool isNullForm(std::string_view s) {
  return s.size() <= kLongestFixedForm && oneOf(s, {"", "~", "null", "Null", "NULL"});
}

std::optional<bool> boolForm(std::string_view s) {
  if (s.size() > kLongestFixedForm) return std::nullopt;
  if (oneOf(s, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"}))
    return true;
  if (oneOf(s, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"}))
    return false;
  return std::nullopt;
}

std::optional<double> specialFloat(std::string_view s) {
  if (s.size() > kLongestFixedForm) return std::nullopt;
  if (oneOf(s, {".nan", ".NaN", ".NAN"})) return std::numeric_limits<double>::quiet_NaN();
  if (oneOf(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"}))
    return std::numeric_limits<double>::infinity();
  if (oneOf(s, {"-.inf", "-.Inf", "-.INF"})) return -std::numeric_limits<double>::infinity();
  return std::nullopt;
}

std::string withoutUnderscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '_') out.push_back(c);
  return out;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// An integer with optional sign and base prefix (underscores already gone),
// as signed 64-bit when it fits, else unsigned 64-bit.
std::optional<Value> intForm(std::string_view s, std::string_view text) {
  size_t p = 0;
  bool neg = false;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) neg = s[p++] == '-';
  int base = 10;
  if (s.size() - p >= 2 && s[p] == '0') {
    char c = s[p + 1];
    if (c == 'x' || c == 'X') base = 16, p += 2;
    else if (c == 'o' || c == 'O') base = 8, p += 2;
    else if (c == 'b' || c == 'B') base = 2, p += 2;
    else base = 8, p += 1;  // a leading zero means octal
  }
  if (p >= s.size()) return std::nullopt;
  uint64_t mag = 0;
  for (; p < s.size(); ++p) {
    int d = digitValue(s[p]);
    if (d >= base) return std::nullopt;
    if (mag > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) /
                  static_cast<uint64_t>(base))
      return std::nullopt;
    mag = mag * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  Value v = scalar(Value::Kind::Int, text);
  constexpr uint64_t kMaxSigned = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (neg) {
    if (mag > kMaxSigned + 1) return std::nullopt;
    v.i = mag == kMaxSigned + 1 ? std::numeric_limits<int64_t>::min()
                                : -static_cast<int64_t>(mag);
  } else if (mag <= kMaxSigned) {
    v.i = static_cast<int64_t>(mag);
  } else {
    v.kind = Value::Kind::Uint;
    v.u = mag;
  }
  return v;
}

// Optional sign, then digits with an optional "." and digits, or "." and
// digits, then an optional exponent.
bool looksDecimalFloat(std::string_view s) {
  size_t p = 0;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
  size_t intDigits = 0, fracDigits = 0;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++intDigits;
  if (p < s.size() && s[p] == '.') {
    ++p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++fracDigits;
  }
  if (intDigits == 0 && fracDigits == 0) return false;
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    ++p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    size_t expDigits = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++expDigits;
    if (expDigits == 0) return false;
  }
  return p == s.size();
}

std::optional<double> decimalFloat(std::string_view s) {
  if (!looksDecimalFloat(s)) return std::nullopt;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double d = 0;
  // from_chars is locale-independent; out of range gives +-inf or 0 as the
  // text's magnitude says.
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec == std::errc::result_out_of_range) {
    bool neg = s[0] == '-';
    size_t e = s.find_first_of("eE");
    bool big = e == std::string_view::npos || s.substr(e + 1).find('-') == std::string_view::npos;
    d = big ? std::numeric_limits<double>::infinity() : 0.0;
    if (neg) d = -d;
  } else if (ec != std::errc() || ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return d;
}

// The value of an untagged plain scalar.
Value resolvePlain(std::string_view s) {
  if (isNullForm(s)) return scalar(Value::Kind::Null, s);
  if (auto b = boolForm(s)) {
    Value v = scalar(Value::Kind::Bool, s);
    v.b = *b;
    return v;
  }
  if (auto f = specialFloat(s)) {
    Value v = scalar(Value::Kind::Float, s);
    v.f = *f;
    return v;
  }
  char c0 = s[0];
  if ((c0 >= '0' && c0 <= '9') || c0 == '+' || c0 == '-') {
    std::string plain = withoutUnderscores(s);
    if (auto v = intForm(plain, s)) return *v;
    if (auto f = decimalFloat(plain)) {
      Value v = scalar(Value::Kind::Float, s);
      v.f = *f;
      return v;
    }
  } else if (c0 == '.') {
    if (auto f = decimalFloat(s)) {
      Value v = scalar(Value::Kind::Float, s);
      v.f = *f;
      return v;
    }
  }
  return scalar(Value::Kind::String, s);
}

Error yamlError(std::string msg) { return Error::make("yaml: " + msg); }

// The value of a scalar with an explicit tag; tags outside the core schema
// keep the scalar as a string.
Result<Value> resolveTagged(std::string_view tag, std::string_view s) {
  Result<Value> r;
  std::string_view name = tag;
  if (name.substr(0, kTagPrefix.size()) == kTagPrefix) {
    name.remove_prefix(kTagPrefix.size());
  } else {
    r.value = scalar(Value::Kind::String, s);
    return r;
  }
  auto fail = [&] {
    r.err = yamlError("cannot read \"" + std::string(s) + "\" as !!" + std::string(name));
    return r;
  };
  if (name == "null") {
    r.value = scalar(Value::Kind::Null, s);
  } else if (name == "bool") {
    auto b = boolForm(s);
    if (!b) return fail();
    r.value = scalar(Value::Kind::Bool, s);
    r.value.b = *b;
  } else if (name == "int") {
    auto v = intForm(withoutUnderscores(s), s);
    if (!v) return fail();
    r.value = std::move(*v);
  } else if (name == "float") {
    std::optional<double> f = specialFloat(s);
    if (!f) {
      std::string plain = withoutUnderscores(s);
      if (auto v = intForm(plain, s)) {
        f = v->kind == Value::Kind::Int ? static_cast<double>(v->i) : static_cast<double>(v->u);
      } else {
        f = decimalFloat(plain);
      }
    }
    if (!f) return fail();
    r.value = scalar(Value::Kind::Float, s);
    r.value.f = *f;
  } else {
    r.value = scalar(Value::Kind::String, s);
  }
  return r;
}

// How much a finished node weighs, for the alias budget and the depth limit.
struct Weight {
  uint64_t nodes = 1;
  uint64_t bytes = 0;
  size_t height = 0;
};

struct Anchored {
  Value value;
  Weight weight;
};

// A list or map under construction.
struct Frame {
  Value node;
  Weight weight;
  std::string anchor;
  bool byText = false;  // the top-level map compares keys by their text
  bool haveKey = false;
  bool keyIsMerge = false;
  bool flow = false;  // written as [...] or {...}
  Value key;
  std::vector<Value> merges;
  TextMap<size_t> index;  // key identity -> entry
};

// Two keys are the same when their kinds and payloads agree; at the top level
// only their text counts.
std::string keyIdentity(const Value& k, bool byText) {
  if (byText) return k.text;
  std::string id(1, 's');
  switch (k.kind) {
    case Value::Kind::Null: id[0] = 'n'; break;
    case Value::Kind::Bool: id[0] = 'b'; id += k.b ? '1' : '0'; break;
    case Value::Kind::Int: id[0] = 'i'; id += std::to_string(k.i); break;
    case Value::Kind::Uint: id[0] = 'u'; id += std::to_string(k.u); break;
    case Value::Kind::Float: {
      double f = std::isnan(k.f) ? std::numeric_limits<double>::quiet_NaN() : k.f;
      if (f == 0) f = 0;  // -0 and 0 are one key
      char buf[32];
      auto res = std::to_chars(buf, buf + sizeof buf, f);
      id[0] = 'f';
      id.append(buf, res.ptr);
      break;
    }
    default: id += k.text; break;
  }
  return id;
}

void putEntry(Frame& fr, Value key, Value value, bool replace) {
  std::string id = keyIdentity(key, fr.byText);
  auto [it, fresh] = fr.index.try_emplace(std::move(id), fr.node.entries.size());
  if (fresh) {
    fr.node.entries.push_back(MapEntry{std::move(key), std::move(value)});
  } else if (replace) {
    fr.node.entries[it->second].value = std::move(value);
  }
}

// Merged maps fill in only keys the map does not already have, earlier
// sources winning over later ones.
void applyMerges(Frame& fr) {
  for (Value& src : fr.merges) {
    if (src.kind == Value::Kind::Map) {
      for (MapEntry& e : src.entries) putEntry(fr, std::move(e.key), std::move(e.value), false);
    } else {
      for (Value& m : src.list)
        for (MapEntry& e : m.entries) putEntry(fr, std::move(e.key), std::move(e.value), false);
    }
  }
  fr.merges.clear();
}

class Decoder {
 public:
  explicit Decoder(std::string_view text)
      : text_(text),
        maxAliasNodes_(std::min<uint64_t>(kMaxAliasNodes, 10000 + 10 * uint64_t{text.size()})),
        maxAliasBytes_(std::min<uint64_t>(kMaxAliasBytes, 4096 + 100 * uint64_t{text.size()})),
        maxFlowWork_(kFlowWorkBase + kFlowWorkPerByte * uint64_t{text.size()}) {}

  Result<Value> run() {
    Result<Value> r;
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) {
      r.err = yamlError("cannot start the reader");
      return r;
    }
    // libyaml asserts on a null pointer even with no bytes, which an empty
    // string_view may carry.
    const char* bytes = text_.empty() ? "" : text_.data();
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(bytes),
                                 text_.size());
    bool done = false;
    while (!done && !err_) {
      yaml_event_t ev;
      if (!yaml_parser_parse(&parser, &ev)) {
        err_ = parserError(parser);
        break;
      }
      done = step(ev);
      yaml_event_delete(&ev);
      flowWork_ += flowDepth_;
      if (!err_ && flowWork_ > maxFlowWork_) {
        err_ = yamlError("flow collections nested too deep for the document's size");
      }
    }
    yaml_parser_delete(&parser);
    if (err_) {
      r.err = err_;
      return r;
    }
    if (haveRoot_) r.value = std::move(root_);
    return r;
  }

 private:
  static Error parserError(const yaml_parser_t& p) {
    if (p.error == YAML_READER_ERROR) {
      return yamlError("byte " + std::to_string(p.problem_offset) + ": " +
                       (p.problem ? p.problem : "unreadable text"));
    }
    std::string msg = "line " + std::to_string(p.problem_mark.line + 1) + ", column " +
                      std::to_string(p.problem_mark.column + 1) + ": " +
                      (p.problem ? p.problem : "unreadable text");
    if (p.context) msg += std::string(" ") + p.context;
    return yamlError(msg);
  }

  static std::string anchorOf(const yaml_char_t* a) {
    return a ? std::string(reinterpret_cast<const char*>(a)) : std::string();
  }

  // Handles one event; true when the first document is complete.
  bool step(const yaml_event_t& ev) {
    switch (ev.type) {
      case YAML_DOCUMENT_END_EVENT:
      case YAML_STREAM_END_EVENT:
        return true;
      case YAML_SCALAR_EVENT: {
        const auto& sc = ev.data.scalar;
        std::string_view s(reinterpret_cast<const char*>(sc.value), sc.length);
        Value v;
        bool merge = false;
        if (sc.tag) {
          const std::string_view tag = reinterpret_cast<const char*>(sc.tag);
          // The merge key is a type of its own in YAML 1.1: "!!merge" names
          // it as the plain "<<" does.
          merge = tag.substr(0, kTagPrefix.size()) == kTagPrefix && tag.substr(kTagPrefix.size()) == "merge";
          Result<Value> t = resolveTagged(tag, s);
          if (t.err) {
            err_ = t.err;
            return true;
          }
          v = std::move(t.value);
        } else if (sc.style == YAML_PLAIN_SCALAR_STYLE) {
          v = resolvePlain(s);
          merge = s == "<<";
        } else {
          v = scalar(Value::Kind::String, s);
        }
        Weight w{1, v.text.size(), 0};
        if (sc.anchor && !remember(anchorOf(sc.anchor), v, w)) return true;
        deliver(std::move(v), w, merge);
        return false;
      }
      case YAML_ALIAS_EVENT: {
        auto it = anchors_.find(anchorOf(ev.data.alias.anchor));
        if (it == anchors_.end()) {
          err_ = yamlError("unknown anchor \"" + anchorOf(ev.data.alias.anchor) + "\"");
          return true;
        }
        const Weight& w = it->second.weight;
        if (!charge(w)) return true;
        if (stack_.size() + w.height > kMaxDepth) {
          err_ = yamlError("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
          return true;
        }
        deliver(Value(it->second.value), w, false);
        return false;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (stack_.size() >= kMaxDepth) {
          err_ = yamlError("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
          return true;
        }
        Frame fr;
        bool isMap = ev.type == YAML_MAPPING_START_EVENT;
        fr.node.kind = isMap ? Value::Kind::Map : Value::Kind::List;
        fr.anchor = anchorOf(isMap ? ev.data.mapping_start.anchor : ev.data.sequence_start.anchor);
        fr.byText = isMap && stack_.empty();
        fr.flow = isMap ? ev.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE
                        : ev.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE;
        flowDepth_ += fr.flow;
        stack_.push_back(std::move(fr));
        return false;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Frame fr = std::move(stack_.back());
        stack_.pop_back();
        flowDepth_ -= fr.flow;
        applyMerges(fr);
        fr.weight.height += 1;
        if (!fr.anchor.empty() && !remember(fr.anchor, fr.node, fr.weight)) return true;
        deliver(std::move(fr.node), fr.weight, false);
        return false;
      }
      default:
        return false;
    }
  }

  // Counts what an alias (or the copy kept for an anchor) produces, refusing
  // documents that expand far beyond their own size.
  bool charge(const Weight& w) {
    aliasNodes_ += w.nodes;
    aliasBytes_ += w.bytes;
    if (aliasNodes_ > maxAliasNodes_ || aliasBytes_ > maxAliasBytes_) {
      err_ = yamlError("aliases expand beyond the document's budget");
      return false;
    }
    return true;
  }

  bool remember(std::string name, const Value& v, const Weight& w) {
    if (!charge(w)) return false;
    anchors_.insert_or_assign(std::move(name), Anchored{v, w});
    return true;
  }

  void deliver(Value v, const Weight& w, bool mergeKey) {
    if (stack_.empty()) {
      root_ = std::move(v);
      haveRoot_ = true;
      return;
    }
    Frame& fr = stack_.back();
    fr.weight.nodes += w.nodes;
    fr.weight.bytes += w.bytes;
    fr.weight.height = std::max(fr.weight.height, w.height);
    if (fr.node.kind == Value::Kind::List) {
      fr.node.list.push_back(std::move(v));
      return;
    }
    if (!fr.haveKey) {
      if (!v.isScalar()) {
        err_ = yamlError("a mapping key must be a scalar, not a list or map");
        return;
      }
      fr.key = std::move(v);
      fr.keyIsMerge = mergeKey;
      fr.haveKey = true;
      return;
    }
    fr.haveKey = false;
    if (fr.keyIsMerge) {
      bool ok = v.kind == Value::Kind::Map;
      if (v.kind == Value::Kind::List) {
        ok = std::all_of(v.list.begin(), v.list.end(),
                         [](const Value& m) { return m.kind == Value::Kind::Map; });
      }
      if (!ok) {
        err_ = yamlError("the merge key \"<<\" needs a map or a list of maps");
        return;
      }
      fr.merges.push_back(std::move(v));
      return;
    }
    putEntry(fr, std::move(fr.key), std::move(v), true);
  }

  std::string_view text_;
  uint64_t maxAliasNodes_;
  uint64_t maxAliasBytes_;
  uint64_t aliasNodes_ = 0;
  uint64_t aliasBytes_ = 0;
  uint64_t maxFlowWork_;
  uint64_t flowWork_ = 0;
  size_t flowDepth_ = 0;  // open collections written as [...] or {...}
  std::vector<Frame> stack_;
  TextMap<Anchored> anchors_;
  Value root_;
  bool haveRoot_ = false;
  Error err_;
};

// ---------------------------------------------------------------------------
// The common shape of front matter, read without libyaml: starting the
// library's reader costs far more than reading a few short lines. Anything
// outside the narrow shape accepted here goes to libyaml instead.

bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isKeyByte(unsigned char c) { return isAsciiAlnum(c) || c == '_' || c == '-'; }

// ASCII that may start a plain scalar here: none of YAML's indicators.
bool isPlainStart(unsigned char c) {
  return isAsciiAlnum(c) || c == '_' || c == '.' || c == '/' || c == '(' || c == '+' || c == '~';
}

// ASCII that may follow inside a plain scalar here; `flow` inside [...],
// where "," ends an item.
bool isPlainInner(unsigned char c, bool flow) {
  return isPlainStart(c) || c == ' ' || c == '-' || c == ')' || c == '\'' || c == '\\' ||
         (c == ',' && !flow);
}

// The length of the well-formed, printable character at s[i] (at or above
// U+00A0, and none of YAML's line breaks or the byte-order mark), or 0.
size_t plainNonAscii(std::string_view s, size_t i) {
  const size_t n = utf8::validLength(s, i);
  if (n == 0) return 0;
  size_t j = i;
  const char32_t cp = utf8::decode(s, j);
  if (cp < 0xA0 || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF) return 0;
  return n;
}

// Scans a plain scalar at s[i] up to the first byte outside it (or the
// end); sets `end` past it, trailing spaces excluded. False when it does not
// start as a plain scalar here or holds a byte this shape does not accept
// before `stop` (a byte that ends it, or npos).
bool scanPlain(std::string_view s, size_t i, bool flow, size_t& end, size_t& stop) {
  const size_t n = s.size();
  if (i >= n) return false;
  const unsigned char c0 = static_cast<unsigned char>(s[i]);
  if (c0 < 0x80 ? !isPlainStart(c0) : plainNonAscii(s, i) == 0) return false;
  size_t last = i;  // past the last byte that is not a space
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!isPlainInner(c, flow)) break;
      ++i;
      if (c != ' ') last = i;
    } else {
      const size_t len = plainNonAscii(s, i);
      if (len == 0) return false;
      i += len;
      last = i;
    }
  }
  end = last;
  stop = i;
  return true;
}

size_t skipSpaces(std::string_view s, size_t i) {
  while (i < s.size() && s[i] == ' ') ++i;
  return i;
}

// A value of one line: a plain scalar, nothing, or a flow list of plain
// scalars.
std::optional<Value> simpleValue(std::string_view s) {
  if (s.empty()) return resolvePlain(s);
  size_t end = 0, stop = 0;
  if (s[0] != '[') {
    if (!scanPlain(s, 0, false, end, stop) || stop != s.size()) return std::nullopt;
    return resolvePlain(s.substr(0, end));
  }
  Value list;
  list.kind = Value::Kind::List;
  size_t i = skipSpaces(s, 1);
  if (i < s.size() && s[i] == ']') {
    ++i;
  } else {
    for (;;) {
      if (!scanPlain(s, i, true, end, stop)) return std::nullopt;
      list.list.push_back(resolvePlain(s.substr(i, end - i)));
      i = stop;
      if (i >= s.size()) return std::nullopt;
      if (s[i] == ']') {
        ++i;
        break;
      }
      if (s[i] != ',') return std::nullopt;
      i = skipSpaces(s, i + 1);
    }
  }
  if (skipSpaces(s, i) != s.size()) return std::nullopt;
  return list;
}

}  // namespace

std::optional<ValueMap> decodeSimpleYAML(std::string_view text) {
  if (text.empty()) return std::nullopt;
  ValueMap out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    const std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.empty()) continue;
    // A key of ASCII letters, digits, "_" and "-", well inside the length a
    // simple key may have, then ":" and a space or the end of the line.
    const unsigned char c0 = static_cast<unsigned char>(line[0]);
    if (!isAsciiAlnum(c0) && c0 != '_') return std::nullopt;
    size_t k = 1;
    while (k < line.size() && isKeyByte(static_cast<unsigned char>(line[k]))) ++k;
    if (k >= line.size() || line[k] != ':' || k > 512) return std::nullopt;
    if (k + 1 < line.size() && line[k + 1] != ' ') return std::nullopt;
    std::optional<Value> v = simpleValue(line.substr(skipSpaces(line, k + 1)));
    if (!v) return std::nullopt;
    // A later duplicate key wins.
    out.insert_or_assign(std::string(line.substr(0, k)), std::move(*v));
  }
  return out;
}

Result<ValueMap> YAMLHandler(std::string_view text) {
  if (std::optional<ValueMap> simple = decodeSimpleYAML(text)) {
    Result<ValueMap> out;
    out.value = std::move(*simple);
    return out;
  }
  return decodeYAML(text);
}

Result<ValueMap> decodeYAML(std::string_view text) {
  Result<ValueMap> out;
  Result<Value> doc = Decoder(text).run();
  if (doc.err) {
    out.err = doc.err;
    return out;
  }
  Value& root = doc.value;
  if (root.kind == Value::Kind::Null) return out;
  if (root.kind != Value::Kind::Map) {
    out.err = yamlError("the document is not a mapping");
    return out;
  }
  // The top-level map already holds each key text once.
  for (MapEntry& e : root.entries) out.value.insert_or_assign(e.key.text, std::move(e.value));
  return out;
}

// ---------------------------------------------------------------------------
// The note's title and draft flag

namespace {

bool equalsTrueAnyCase(std::string_view s) {
  if (s.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "true"[i]) return false;
  }
  return true;
}

}  // namespace

NoteFront readNoteFront(const Matter& m, std::string_view text) {
  NoteFront nf;
  Parsed p = m.Parse(text);
  if (p.err) {
    nf.title = std::string(kUntitled);
    nf.body = text;
    return nf;
  }
  nf.body = p.body;
  auto t = p.front.find("title");
  if (t == p.front.end() || t->second.kind == Value::Kind::Null || !t->second.isScalar()) {
    nf.title = std::string(kUntitled);
  } else {
    nf.title = t->second.text;
  }
  auto d = p.front.find("draft");
  if (d != p.front.end()) {
    const Value& v = d->second;
    nf.draft = (v.kind == Value::Kind::Bool && v.b) ||
               (v.kind == Value::Kind::String && equalsTrueAnyCase(v.text));
  }
  return nf;
}

}  // namespace front
