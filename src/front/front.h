// Front matter: splits a note's leading metadata block from its body and
// decodes the block into values, plus the note-level title and draft decision.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace front {

struct MapEntry;

/// One decoded value. Every scalar keeps, in `text`, the scalar's text as the
/// note holds it (after YAML's own line folding and escapes), next to its typed
/// payload, so that `title: 1.50` can still be shown as "1.50". Nested maps keep
/// their keys as Values (any scalar kind), in document order, without duplicates.
struct Value {
  enum class Kind : unsigned char { Null, Bool, Int, Uint, Float, String, List, Map };

  Kind kind = Kind::Null;
  bool b = false;        // Bool
  int64_t i = 0;         // Int
  uint64_t u = 0;        // Uint
  double f = 0;          // Float
  std::string text;      // every scalar kind; the value itself for String
  std::vector<Value> list;        // List
  std::vector<MapEntry> entries;  // Map

  /// True for every kind but List and Map.
  bool isScalar() const { return kind != Kind::List && kind != Kind::Map; }
};

/// One key and its value in a nested map.
struct MapEntry {
  Value key;
  Value value;
};

/// The decoded front matter: top-level keys by their text.
using ValueMap = std::map<std::string, Value, std::less<>>;

/// Turns a block's front text into values, or fails.
using HandlerFunc = std::function<Result<ValueMap>(std::string_view)>;

/// "front: an empty file": the text holds 1 to 3 bytes.
const Error& ErrIsEmpty();
/// "front: unknown delim": the text opens with no registered delimiter, or
/// its block is never closed.
const Error& ErrUnknownDelim();
/// True when `err` is the fixed error `target` (compared by its text).
bool Is(const Error& err, const Error& target);

/// What Parse gives: on error `front` is empty and `body` is empty. The body
/// is a part of the text given to Parse, so that a note's body is not copied
/// on its way to its content record; it is valid while that text is.
struct Parsed {
  ValueMap front;
  std::string_view body;
  Error err;
};

/// The splitter: a table from three-byte delimiters to their handlers.
struct Matter {
  std::map<std::string, HandlerFunc, std::less<>> handlers;

  /// Binds `delim` to `fn`, replacing an earlier binding. Only a delimiter of
  /// exactly three bytes can ever match.
  void Handle(std::string delim, HandlerFunc fn);

  /// Splits `input`: a UTF-8 byte-order mark at the start is skipped; a block
  /// opens when the first three bytes are a registered delimiter and closes at
  /// the first later line holding that delimiter alone (spaces, tabs and "\r"
  /// may follow). The front text between them, trimmed of White_Space, goes to
  /// the handler; the body is everything after the closing line, trimmed.
  /// An empty text gives empty values and an empty body; 1 to 3 bytes give
  /// ErrIsEmpty; no delimiter or no closing line give ErrUnknownDelim; a
  /// handler's error is returned as is. The whole text is considered.
  Parsed Parse(std::string_view input) const;
};

/// A Matter with an empty table.
Matter NewMatter();

/// Decodes the first YAML 1.1 document of `text` (libyaml) into a values map.
/// Empty text, comments only and a null document give an empty map; a
/// document that is not a mapping, a syntax error, a list or map used as a
/// key, an unknown alias, a bad merge, nesting deeper than 1000 levels, and
/// alias expansion beyond a budget proportional to the text (10 nodes a byte,
/// at most 1,000,000 nodes), and items far down in nested flow collections
/// beyond another (4,000,000 plus 8 a byte, counting each item's flow depth)
/// are errors. Plain scalars are typed by the YAML
/// 1.1 rules (null, y/yes/on..., integers with "_" and base prefixes, unsigned
/// when only that fits, floats, .inf, .nan, the merge key "<<"); quoted and
/// block scalars are strings; scalars tagged !!str, !!int, !!float, !!bool or
/// !!null follow the tag (a text the tag cannot read is an error), any other
/// tag gives a string. A later duplicate key wins. Texts of the common shape
/// that decodeSimpleYAML accepts are read by it, with the same result.
Result<ValueMap> YAMLHandler(std::string_view text);

/// What YAMLHandler gives, always read with libyaml.
Result<ValueMap> decodeYAML(std::string_view text);

/// The values of a front text of the most common shape, read without libyaml:
/// lines of `key: value` (empty lines between them allowed), each key of
/// ASCII letters, digits, "_" and "-" (not starting with "-"), each value
/// empty, a plain scalar or a one-line flow list of plain scalars, and those
/// scalars only of letters, digits, spaces and a few punctuation marks that
/// have no meaning in YAML where they stand. Gives exactly what decodeYAML
/// gives for such a text, and nullopt for any other text.
std::optional<ValueMap> decodeSimpleYAML(std::string_view text);

/// The title given to a note whose front matter has none usable.
inline constexpr std::string_view kUntitled = "Untitled Page";

/// What the content record takes from a note's text; `body` is a part of
/// that text.
struct NoteFront {
  std::string title;
  bool draft = false;
  std::string_view body;
};

/// Splits `text` with `m` and settles the title, then the draft flag. Any
/// failure of Parse gives "Untitled Page", not a draft, and the whole text
/// exactly as given. Title: absent, null, list or map give "Untitled Page", a
/// string is taken as is (empty stays empty), another scalar gives its text as
/// written. Draft: boolean true, or a string reading "true" in any letter case.
NoteFront readNoteFront(const Matter& m, std::string_view text);

}  // namespace front
