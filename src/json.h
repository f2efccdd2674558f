// A streaming JSON text writer with the layout of the index files: two spaces
// of indentation per level, "key": value, "{}" and "[]" for empty containers,
// and no line break after the last bracket.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "link.h"

namespace json {

/// Appends `s` as a JSON string literal: quotes, backslashes and control
/// characters escaped, "<", ">", "&", U+2028 and U+2029 as \u escapes, and
/// each byte outside a well-formed UTF-8 sequence as \ufffd.
void appendString(std::string& out, std::string_view s);

/// Builds one JSON text in a single pass into one buffer. The caller opens and
/// closes containers in matching pairs and writes a key before each object
/// member's value; the writer adds separators, line breaks and indentation.
class Writer {
 public:
  /// A writer whose buffer has room for `reserveBytes` from the start.
  explicit Writer(size_t reserveBytes = 0);

  /// Opens an object as the next value.
  void beginObject();
  /// Closes the innermost object ("{}" when it had no members).
  void endObject();
  /// Opens a list as the next value.
  void beginArray();
  /// Closes the innermost list ("[]" when it had no elements).
  void endArray();
  /// Starts a member of the innermost object; its value comes next.
  void key(std::string_view k);
  /// Writes a text value.
  void string(std::string_view s);
  /// Writes null.
  void null();

  /// The text so far; the writer is left empty.
  std::string take();

 private:
  void beginValue();
  void open(char bracket);
  void close(char bracket);
  void newline(size_t depth);

  std::string out_;
  std::vector<size_t> counts_;  // members written so far, per open container
  bool afterKey_ = false;
};

/// `t` in RFC 3339 form in its own offset, e.g. "2021-03-04T05:06:07.5+01:00";
/// an error naming the time and the range when the year is outside 0 to 9999.
Result<std::string> formatTime(const Timestamp& t);

}  // namespace json
