// Character references, backslash escapes and destination escaping.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace md {

/// The HTML5 entity `name` (without "&" and ";") as UTF-8, or empty when
/// there is no such entity. From generated tables (entities_data.cpp).
std::string_view lookupEntity(std::string_view name);

/// True when `name` is one of the legacy entities that HTML5 also accepts
/// without the final ";".
bool isLegacyEntity(std::string_view name);

/// Tries a CommonMark character reference at s[pos] == '&': "&name;",
/// "&#digits;" (1-7 digits) or "&#xhex;" (1-6 digits). On a match appends the
/// characters to `out` and returns the bytes consumed; otherwise returns 0.
/// Code point 0, surrogates and values above U+10FFFF give U+FFFD.
size_t decodeEntityAt(std::string_view s, size_t pos, std::string& out);

/// Appends `s` with backslash escapes of ASCII punctuation removed and
/// character references resolved; NUL becomes U+FFFD.
void appendUnescaped(std::string_view s, std::string& out);

/// True for a destination (as written) that starts with "javascript:",
/// "vbscript:", "file:" or "data:", except "data:image/" followed by
/// "png;", "gif;", "jpeg;" or "webp;". Exact bytes, case-sensitive.
bool isUnsafeDestination(std::string_view raw);

/// Percent-escapes a destination: keeps ASCII letters, digits,
/// !#$&'()*+,-./:;=?@_~ and "%" followed by two hex digits; a space becomes
/// "%20"; every other byte becomes "%XX" (upper-case hex).
void appendEscapedDestination(std::string_view s, std::string& out);

/// Resolves, in a destination as written, backslash escapes, then numeric
/// references in what that gives, then named references in what that gives
/// (NUL becomes U+FFFD), and escapes the result with
/// appendEscapedDestination.
void appendPreparedDestination(std::string_view raw, std::string& out);

/// Appends `s` HTML-escaped: & < > " become &amp; &lt; &gt; &quot;.
void appendEscapedHtml(std::string_view s, std::string& out);

// The generated table (entities_data.cpp); read it through lookupEntity.
namespace detail {

/// One HTML5 named character reference.
struct Entity {
  std::string_view name;   ///< without "&" and ";"
  std::string_view value;  ///< the characters, as UTF-8
  bool legacy;             ///< also accepted without ";"
};
/// Number of entities.
constexpr size_t kEntityCount = 2125;
/// Length of the longest name.
constexpr size_t kEntityNameMax = 31;
/// Every entity, ascending by the bytes of `name`.
extern const Entity kEntities[kEntityCount];

}  // namespace detail

}  // namespace md
