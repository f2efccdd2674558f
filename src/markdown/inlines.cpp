// Inline phase. One left-to-right pass per block builds a flat list of
// inline nodes under the block; "[" / "![" openers and emphasis delimiter
// runs are Text nodes remembered on two stacks. A closing "]" turns its
// opener node into the Link or Image and moves the nodes after it inside;
// emphasis is resolved over the delimiter stack with per-kind lower bounds,
// so every byte and every node is handled a bounded number of times.
#include "markdown/inlines.h"

#include <algorithm>
#include <cstring>

#include "markdown/escape.h"
#include "markdown/scan.h"
#include "unicode.h"
#include "utf8.h"

namespace md {
namespace {

// Marks "not found" for offsets and "nothing remembered" for the search memos. As the largest
// size_t, it makes the test `from >= noFrom` in findMemo fail until a search has come up empty.
constexpr size_t npos = std::string_view::npos;

bool isAsciiPunct(unsigned char c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
         (c >= 123 && c <= 126);
}
// Setting bit 0x20 folds upper case onto lower case. The neighbours stay out: '@' becomes '`',
// just below 'a', and '[' becomes '{', just above 'z'. Bytes from 0x80 up keep their high bit and
// fail the upper bound.
bool isAlpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isAlnum(unsigned char c) { return isAlpha(c) || isDigit(c); }
bool isLineEnd(unsigned char c) { return c == '\n' || c == '\r'; }
bool isTagSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// White space as CommonMark uses it for flanking: category Zs, tab, line
// feed, form feed, carriage return.
bool isFlankSpace(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || cp == '\t' || cp == '\n' || cp == '\f' || cp == '\r';
  return uni::category(cp) == uni::Cat::Zs;
}
bool isFlankPunct(char32_t cp) {
  if (cp < 0x80) return isAsciiPunct(static_cast<unsigned char>(cp));
  return uni::isPunctuationOrSymbol(cp);
}

bool isEmailLocal(unsigned char c) {
  // The zero test is needed because strchr also matches the terminating NUL of its string, so a
  // NUL byte would otherwise count as an address character.
  return isAlnum(c) || (c != 0 && std::strchr(".!#$%&'*+/=?^_`{|}~-", c) != nullptr);
}

// One run of '*' or '_' that can open or close emphasis. The remaining length lives in the Text
// node, which shrinks as delimiters are used.
struct Delim {
  NodeId node;
  char ch;
  bool canOpen;
  bool canClose;
  // Length of the run as scanned. The multiple-of-three rule needs this value even after part of
  // the run is used up.
  uint32_t origLen;
  // Indices into delims_, with -1 for none. They hold nothing useful until processEmphasis links
  // the range it is about to resolve.
  int prev;
  int next;
};

// An open "[" or "![" waiting for its "]". The node is a plain Text node, so an opener that never
// matches needs no undoing.
struct Bracket {
  NodeId node;
  size_t textStart;  // first byte of the link text
  int delimBottom;   // delimiters at or below this index lie before the opener
  bool image;
  bool bracketAfter;  // another opener followed: the text is no shortcut label
};

class Scanner {
 public:
  Scanner(const Markdown& m, Doc& doc, ParseContext& ctx)
      : m_(m), bytes_(m.inlineBytes()), doc_(doc), ctx_(ctx) {
    scratch_.reserve(256);
    delims_.reserve(64);
    brackets_.reserve(32);
  }

  void parseBlock(NodeId block);

 private:
  // --- pending literal text -------------------------------------------------
  void appendSpan(size_t b, size_t e) {
    // Pending text is either a range of the block text or a copy in scratch_. Adjoining ranges
    // just grow; a gap forces the copy. For `a\*b` the ranges 0-1 and 2-3 do not touch, so
    // scratch_ takes "a*" and then "b", and one node holds "a*b".
    if (b >= e) return;
    if (!pend_) {
      pend_ = true;
      pendScratch_ = false;
      pendOff_ = b;
      pendEnd_ = e;
    } else if (!pendScratch_ && pendEnd_ == b) {
      pendEnd_ = e;
    } else {
      toScratch();
      scratch_.append(text_.data() + b, e - b);
    }
    // Tracks the latest unbroken stretch of source bytes, also while the text is collected in
    // scratch_. The line ending case in fallback uses it to trim no more than literal bytes.
    if (lastSpanEnd_ != b) lastSpanStart_ = b;
    lastSpanEnd_ = e;
  }
  void appendBytes(std::string_view s) {
    if (!pend_) {
      pend_ = true;
      pendScratch_ = true;
      scratch_.clear();
    } else {
      toScratch();
    }
    scratch_.append(s);
    // These bytes do not stand in the source at this place, so a following line ending must not
    // count them as trailing spaces.
    lastSpanEnd_ = npos;
  }
  void toScratch() {
    if (pendScratch_) return;
    scratch_.assign(text_.data() + pendOff_, pendEnd_ - pendOff_);
    pendScratch_ = true;
  }
  // Removes n literal bytes (spaces before a line ending) from the end.
  void trimPending(size_t n) {
    // The caller must not ask for more bytes than are pending. When nothing remains, pend_ is
    // cleared so that flush adds no empty node.
    if (!pend_ || n == 0) return;
    if (pendScratch_) {
      scratch_.resize(scratch_.size() - n);
      if (scratch_.empty()) pend_ = false;
    } else {
      pendEnd_ -= n;
      if (pendEnd_ == pendOff_) pend_ = false;
    }
  }
  void flush() {
    // Has to run before another node is added to the block, or the text read so far would end up
    // behind that node.
    if (!pend_) return;
    pend_ = false;
    NodeId id = doc_.append(block_, Kind::Text);
    if (pendScratch_) {
      Span s = doc_.putExtra(scratch_);
      doc_.nodes[id].a = s;
    } else {
      doc_.nodes[id].a = span(pendOff_, pendEnd_ - pendOff_);
    }
    lastSpanEnd_ = npos;
  }

  // Turns a position within the block into an offset in the document text. Nodes store the latter,
  // while the scanning code works with the former.
  Span span(size_t pos, size_t len) const { return Span{base_ + pos, len}; }
  Span spanOf(std::string_view s) const {
    // An empty view may point anywhere, so its address is not used. A non-empty one must lie
    // inside text_, or the subtraction has no meaning.
    if (s.empty()) return Span{base_, 0};
    return span(static_cast<size_t>(s.data() - text_.data()), s.size());
  }
  NodeId textNode(size_t pos, size_t len) {
    NodeId id = doc_.append(block_, Kind::Text);
    doc_.nodes[id].a = span(pos, len);
    return id;
  }
  // Links a node made by an extension as the last child of the block. Clearing `next` matters
  // because cleanLists and closeBracket walk the list until kNone.
  void attach(NodeId id) {
    std::vector<Node>& ns = doc_.nodes;
    ns[id].parent = block_;
    ns[id].next = kNone;
    if (ns[block_].last == kNone) {
      ns[block_].first = id;
    } else {
      ns[ns[block_].last].next = id;
    }
    ns[block_].last = id;
  }

  // --- dispatch ---------------------------------------------------------------
  bool tryBuiltin(int priority, unsigned char c, size_t& p);
  bool tryExtension(InlineParser* ip, size_t& p);
  void fallback(unsigned char c, size_t& p);

  bool codeSpan(size_t& p);
  size_t findTicks(size_t from, size_t n);
  bool autolink(size_t& p);
  bool rawHtml(size_t& p);
  size_t htmlTag(size_t p);
  size_t findMemo(std::string_view what, size_t from, size_t& noFrom);
  bool emphasisRun(size_t& p);
  bool openBracket(size_t& p, bool image);
  bool closeBracket(size_t& p);
  bool inlineLink(size_t after, Span& dest, Span& title, bool& hasTitle, size_t& endPos);
  bool lookupRef(std::string_view label, Span& dest, Span& title, bool& hasTitle);
  void lineEnd(size_t& p, bool hard);
  size_t skipSpnl(size_t p) const;

  void processEmphasis(int bottom);
  void removeDelim(int i);
  void cleanLists();

  // The first byte at or after `p` at which something may start, or end_.
  // Four bytes a step: most text runs a few dozen bytes between two of them.
  size_t nextSpecial(size_t p) const {
    const char* t = text_.data();
    // As numbers, so that the four tests below combine without branches.
    auto special = [&](size_t i) -> unsigned { return bytes_[static_cast<unsigned char>(t[i])].special; };
    while (p + 4 <= end_ && !(special(p) | special(p + 1) | special(p + 2) | special(p + 3))) p += 4;
    while (p < end_ && !special(p)) ++p;
    return p;
  }

  char32_t charBefore(size_t p) const;
  char32_t charAt(size_t p) const;

  const Markdown& m_;
  const Markdown::InlineByte* bytes_;  // indexed by byte
  Doc& doc_;
  ParseContext& ctx_;

  // A view into doc_.text, cut to the current block. It stays valid only while that string is not
  // reallocated, so generated text goes to `extra` during a block.
  std::string_view text_;
  uint64_t base_ = 0;
  NodeId block_ = kNone;
  // Equals text_.size() once trailing white space is cut. Scans stop here.
  size_t end_ = 0;

  bool pend_ = false;
  bool pendScratch_ = false;
  size_t pendOff_ = 0, pendEnd_ = 0;
  size_t lastSpanStart_ = 0, lastSpanEnd_ = npos;
  std::string scratch_;
  std::string tmp_;

  std::vector<Delim> delims_;
  std::vector<Bracket> brackets_;
  std::vector<NodeId> containers_;  // emphasis, links and images of this block
  size_t barrier_ = 0;  // non-image openers below this index may not form links

  // Start (+1) of the last backtick run of each length seen by a scan; once a
  // scan reached the end, a length whose last run lies behind has no closer.
  std::vector<uint32_t> tickPos_;
  // Run lengths with a nonzero entry in tickPos_, so that parseBlock resets those alone and not
  // the whole table.
  std::vector<uint32_t> tickTouched_;
  bool ticksScanned_ = false;
  // Where searches for these terminators found nothing up to the end.
  size_t noCommentEnd_ = npos, noPiEnd_ = npos, noCdataEnd_ = npos, noDeclEnd_ = npos;
  size_t noDquote_ = npos, noSquote_ = npos;
};

// Clears the state of the previous block, then walks the text. At each special byte the parsers
// registered for it are tried in turn until one matches and moves p; if none does, fallback
// consumes at least one byte, so the loop always advances.
void Scanner::parseBlock(NodeId block) {
  Span raw = doc_.nodes[block].a;
  if (raw.off & Doc::kExtraBit) {
    // Content must not live in `extra`, which grows while we hold views.
    std::string copy(doc_.str(raw));
    raw.off = doc_.text.size();
    doc_.text.append(copy);
    doc_.nodes[block].a = raw;
  }
  block_ = block;
  base_ = raw.off;
  // Taken after the append above, which may reallocate doc_.text and leave an older view dangling.
  text_ = std::string_view(doc_.text).substr(raw.off, raw.len);
  end_ = text_.size();
  // Cut before scanning, so that spaces or a line ending at the very end of a block yield no break
  // node.
  while (end_ > 0 && (text_[end_ - 1] == ' ' || text_[end_ - 1] == '\t' || isLineEnd(text_[end_ - 1]))) {
    --end_;
  }
  text_ = text_.substr(0, end_);
  pend_ = false;
  lastSpanEnd_ = npos;
  delims_.clear();
  brackets_.clear();
  barrier_ = 0;
  for (uint32_t len : tickTouched_) tickPos_[len] = 0;
  tickTouched_.clear();
  ticksScanned_ = false;
  // The memos hold positions in this block's text and would hide real terminators in the next
  // block.
  noCommentEnd_ = noPiEnd_ = noCdataEnd_ = noDeclEnd_ = noDquote_ = noSquote_ = npos;
  containers_.clear();

  size_t p = 0;
  while (p < end_) {
    const size_t q = nextSpecial(p);
    if (q > p) {
      appendSpan(p, q);
      p = q;
      if (p >= end_) break;
    }
    auto c = static_cast<unsigned char>(text_[p]);
    bool matched = false;
    for (const auto& e : m_.inlineEntries(c)) {
      // An entry without a parser is a built-in, told apart by its priority alone.
      matched = e.parser ? tryExtension(e.parser, p) : tryBuiltin(e.priority, c, p);
      if (matched) break;
    }
    if (!matched) fallback(c, p);
  }
  // The order matters: trailing text must be in the list first, emphasis then moves nodes and
  // leaves empty delimiter texts, and cleanLists removes those last. Passing -1 resolves the
  // delimiters that no link has claimed.
  flush();
  processEmphasis(-1);
  cleanLists();
}

bool Scanner::tryExtension(InlineParser* ip, size_t& p) {
  InlineInput in{text_, p, doc_, ctx_};
  size_t consumed = 0;
  NodeId id = ip->parse(in, consumed);
  // Returning before flush keeps the pending text open, so that it can go on growing as one range
  // when the parser declines.
  if (id == kNone) return false;
  // A parser that claims nothing or more than there is still moves on.
  consumed = std::max<size_t>(1, std::min(consumed, end_ - p));
  flush();
  attach(id);
  p += consumed;
  return true;
}

// False means "not mine" or "no match", with p unchanged in both cases, so the next entry for the
// byte gets its turn.
bool Scanner::tryBuiltin(int priority, unsigned char c, size_t& p) {
  switch (priority) {
    case kPriorityCodeSpan:
      return c == '`' && codeSpan(p);
    case kPriorityLink:
      if (c == '[') return openBracket(p, false);
      if (c == '!') return openBracket(p, true);
      if (c == ']') return closeBracket(p);
      return false;
    case kPriorityAutolink:
      return c == '<' && autolink(p);
    case kPriorityRawHtml:
      return c == '<' && rawHtml(p);
    case kPriorityEmphasis:
      return (c == '*' || c == '_') && emphasisRun(p);
    default:
      return false;
  }
}

void Scanner::fallback(unsigned char c, size_t& p) {
  switch (c) {
    case '\\': {
      if (p + 1 < end_) {
        auto n = static_cast<unsigned char>(text_[p + 1]);
        if (isAsciiPunct(n)) {
          // Starts the range after the backslash, which drops it from the output without a copy
          // unless other text is already pending.
          appendSpan(p + 1, p + 2);
          p += 2;
          return;
        }
        if (isLineEnd(n)) {
          // Steps onto the line ending, where lineEnd expects p to be. The backslash itself is not
          // written.
          ++p;
          lineEnd(p, true);
          return;
        }
        if (bytes_[n].hasExtension && !bytes_[n].special) {
          // A trigger right after a backslash starts nothing.
          appendSpan(p, p + 2);
          p += 2;
          return;
        }
      }
      appendSpan(p, p + 1);
      ++p;
      return;
    }
    case '&': {
      // A cheap test before the decoder is called: without '#' or an alphanumeric next, the
      // ampersand is literal text.
      if (p + 1 < end_ && (text_[p + 1] == '#' || isAlnum(static_cast<unsigned char>(text_[p + 1])))) {
        tmp_.clear();
        // A result of 0 means no entity, and the "&" is then kept as it stands. Otherwise k is the
        // number of source bytes it took.
        size_t k = decodeEntityAt(text_, p, tmp_);
        if (k > 0) {
          appendBytes(tmp_);
          p += k;
          return;
        }
      }
      appendSpan(p, p + 1);
      ++p;
      return;
    }
    case '\n':
    case '\r': {
      size_t k = p;
      while (k > 0 && text_[k - 1] == ' ') --k;
      // Two or more spaces make a hard break. In "foo  \nbar" p is 5 and k is 3, so spaces and
      // trim are both 2, the pending text shrinks to "foo" and a LineBreak follows.
      size_t spaces = p - k;
      size_t trim = 0;
      // Trims only when the pending text ends in source bytes right at this line ending, and not
      // past the start of that stretch. Spaces consumed by another node are left alone.
      if (lastSpanEnd_ == p) trim = p - std::max(k, lastSpanStart_);
      trimPending(trim);
      lineEnd(p, spaces >= 2);
      return;
    }
    case '\0':
      // A NUL byte is replaced by U+FFFD, written here in UTF-8.
      appendBytes("\xEF\xBF\xBD");
      ++p;
      return;
    case '`': {
      // Takes the whole run at once. In "```a``" a step of one byte would let the last two opening
      // backticks be tried as an opener of length 2 and match the end.
      size_t q = p;
      while (q < end_ && text_[q] == '`') ++q;
      appendSpan(p, q);
      p = q;
      return;
    }
    default:
      appendSpan(p, p + 1);
      ++p;
      return;
  }
}

// p is at the line ending (or, for a backslash break, just after the backslash).
void Scanner::lineEnd(size_t& p, bool hard) {
  // CR LF counts as one line ending. Callers guarantee that p is before end_.
  if (text_[p] == '\r') {
    ++p;
    if (p < end_ && text_[p] == '\n') ++p;
  } else {
    ++p;
  }
  // Text before the break must enter the list first. Leading spaces and tabs of the next line are
  // then skipped, so they reach no node.
  flush();
  doc_.append(block_, hard ? Kind::LineBreak : Kind::SoftBreak);
  while (p < end_ && (text_[p] == ' ' || text_[p] == '\t')) ++p;
}

// Skips spaces and tabs with at most one line ending among them, so a link's parts may be split
// over two lines but not further.
size_t Scanner::skipSpnl(size_t p) const {
  while (p < end_ && (text_[p] == ' ' || text_[p] == '\t')) ++p;
  if (p < end_ && isLineEnd(text_[p])) {
    if (text_[p] == '\r' && p + 1 < end_ && text_[p + 1] == '\n') ++p;
    ++p;
    while (p < end_ && (text_[p] == ' ' || text_[p] == '\t')) ++p;
  }
  return p;
}

// --- code spans ----------------------------------------------------------------

size_t Scanner::findTicks(size_t from, size_t n) {
  // The table only grows to the longest run seen: a length past its end has
  // no run at all.
  if (ticksScanned_ && (n >= tickPos_.size() || tickPos_[n] <= from)) return npos;
  // `from` must lie just past a backtick run; starting inside one would measure it too short.
  size_t i = from;
  while (i < end_) {
    const void* hit = std::memchr(text_.data() + i, '`', end_ - i);
    if (!hit) break;
    size_t s = static_cast<size_t>(static_cast<const char*>(hit) - text_.data());
    i = s;
    while (i < end_ && text_[i] == '`') ++i;
    size_t len = i - s;
    if (len >= tickPos_.size()) tickPos_.resize(len + 1, 0);
    // Zero means "not seen in this block", which is why positions are stored plus one. The length
    // is thus noted once, on its first run.
    if (tickPos_[len] == 0) tickTouched_.push_back(static_cast<uint32_t>(len));
    // The table keeps the last run of each length: a scan that stops early,
    // at the closer of a span, must not lower what a scan to the end found.
    tickPos_[len] = std::max(tickPos_[len], static_cast<uint32_t>(s + 1));
    if (len == n) return s;
  }
  // From now on the table answers for the rest of the block. In "`a``b" the search for length 1
  // records the pair at index 2 as 3. When that pair is tried as an opener, `from` is 4, and 3 <=
  // 4 tells at once that no closer follows.
  ticksScanned_ = true;
  return npos;
}

bool Scanner::codeSpan(size_t& p) {
  size_t q = p;
  while (q < end_ && text_[q] == '`') ++q;
  size_t n = q - p;
  size_t close = findTicks(q, n);
  // p is still at the opener, so the run can be written as literal text.
  if (close == npos) return false;
  std::string_view body = text_.substr(q, close - q);
  // A body without line endings or NUL bytes can be referenced in the source; otherwise it has to
  // be rewritten into `extra`.
  bool plain = true;
  for (char ch : body) {
    if (ch == '\n' || ch == '\r' || ch == '\0') {
      plain = false;
      break;
    }
  }
  flush();
  NodeId id = doc_.append(block_, Kind::Code);
  // One space is dropped from each side, unless the body is all spaces. For "`` `a` ``" the body
  // has 5 bytes and the span keeps the middle 3, "`a`".
  auto strippable = [](std::string_view s) {
    if (s.size() < 2 || s.front() != ' ' || s.back() != ' ') return false;
    return s.find_first_not_of(' ') != npos;
  };
  if (plain) {
    size_t off = q, len = body.size();
    if (strippable(body)) {
      ++off;
      len -= 2;
    }
    doc_.nodes[id].a = span(off, len);
  } else {
    tmp_.clear();
    for (size_t i = 0; i < body.size(); ++i) {
      char ch = body[i];
      if (ch == '\r') {
        if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
        tmp_.push_back(' ');
      } else if (ch == '\n') {
        tmp_.push_back(' ');
      } else if (ch == '\0') {
        tmp_.append("\xEF\xBF\xBD");
      } else {
        tmp_.push_back(ch);
      }
    }
    std::string_view t = tmp_;
    // Stripping comes after the conversion, so a line ending next to the backticks counts as a
    // space and is dropped as well.
    if (strippable(t)) t = t.substr(1, t.size() - 2);
    doc_.nodes[id].a = doc_.putExtra(t);
  }
  p = close + n;
  return true;
}

// --- autolinks and raw HTML ------------------------------------------------------

bool Scanner::autolink(size_t& p) {
  size_t i = p + 1;
  if (i >= end_) return false;
  // URI: a scheme of 2 to 32 characters, ":", then no space, "<", ">" or control.
  if (isAlpha(static_cast<unsigned char>(text_[i]))) {
    size_t j = i + 1;
    // Lets the scan reach 33 characters, one more than allowed, so that the check below can tell a
    // scheme that is too long from one of exactly 32.
    while (j < end_ && j - i <= 32) {
      auto c = static_cast<unsigned char>(text_[j]);
      if (!(isAlnum(c) || c == '+' || c == '.' || c == '-')) break;
      ++j;
    }
    size_t schemeLen = j - i;
    if (schemeLen >= 2 && schemeLen <= 32 && j < end_ && text_[j] == ':') {
      size_t k = j + 1;
      while (k < end_) {
        auto c = static_cast<unsigned char>(text_[k]);
        if (c <= 0x20 || c == 0x7f || c == '<' || c == '>') break;
        ++k;
      }
      if (k < end_ && text_[k] == '>') {
        flush();
        NodeId link = doc_.append(block_, Kind::Link);
        doc_.nodes[link].flags = kAutolink;
        // Target and visible text are the same source range, without the angle brackets. The Text
        // node goes directly under the link, so this link needs no entry in containers_.
        doc_.nodes[link].a = span(i, k - i);
        NodeId t = doc_.append(link, Kind::Text);
        doc_.nodes[t].a = span(i, k - i);
        p = k + 1;
        return true;
      }
    }
  }
  // E-mail address.
  size_t j = i;
  while (j < end_ && isEmailLocal(static_cast<unsigned char>(text_[j]))) ++j;
  // Reached also when the URI form failed after its first letters, since an address can begin like
  // a scheme. The local part must not be empty.
  if (j == i || j >= end_ || text_[j] != '@') return false;
  size_t k = j + 1;
  for (;;) {
    size_t s = k;
    while (k < end_ && (isAlnum(static_cast<unsigned char>(text_[k])) || text_[k] == '-')) ++k;
    size_t len = k - s;
    // Checks one domain label: 1 to 63 bytes, with no hyphen at either end. The test for zero
    // comes first because text_[k - 1] would otherwise be the byte before the label. After a dot
    // another label is required, so "<a@b.>" fails here.
    if (len == 0 || len > 63 || text_[s] == '-' || text_[k - 1] == '-') return false;
    if (k >= end_) return false;
    if (text_[k] == '.') {
      ++k;
      continue;
    }
    if (text_[k] != '>') return false;
    break;
  }
  flush();
  std::string_view addr = text_.substr(i, k - i);
  NodeId link = doc_.append(block_, Kind::Link);
  // "mailto:" is not in the source, so the target has to be built in `extra`, while the visible
  // text still refers to the source.
  tmp_.assign("mailto:");
  tmp_.append(addr);
  Span href = doc_.putExtra(tmp_);
  doc_.nodes[link].flags = kAutolink | kEmailAutolink;
  doc_.nodes[link].a = href;
  NodeId t = doc_.append(link, Kind::Text);
  doc_.nodes[t].a = span(i, k - i);
  p = k + 1;
  return true;
}

// Finds `what` at or after `from`. `noFrom` remembers the earliest start from
// which an earlier search found nothing, so no stretch is searched twice.
size_t Scanner::findMemo(std::string_view what, size_t from, size_t& noFrom) {
  if (from >= noFrom) return npos;
  // A match that starts before noFrom can end no later than noFrom + what.size() - 1. With "-->"
  // and noFrom 10 the last possible start is 9, covering bytes 9 to 11, so the limit is 12. The
  // npos case is split off because the sum would wrap around.
  size_t limit = noFrom == npos ? end_ : std::min(end_, noFrom + what.size() - 1);
  size_t at = text_.substr(0, limit).find(what, from);
  if (at == npos) noFrom = from;
  return at;
}

// Returns the end of an open or closing tag at text_[p] == '<', or npos.
size_t Scanner::htmlTag(size_t p) {
  size_t j = p + 1;
  bool closing = false;
  if (j < end_ && text_[j] == '/') {
    closing = true;
    ++j;
  }
  if (j >= end_ || !isAlpha(static_cast<unsigned char>(text_[j]))) return npos;
  while (j < end_ && (isAlnum(static_cast<unsigned char>(text_[j])) || text_[j] == '-')) ++j;
  auto skipWs = [this](size_t k) {
    while (k < end_ && isTagSpace(static_cast<unsigned char>(text_[k]))) ++k;
    return k;
  };
  if (closing) {
    size_t k = skipWs(j);
    return (k < end_ && text_[k] == '>') ? k + 1 : npos;
  }
  for (;;) {
    size_t k = skipWs(j);
    if (k >= end_) return npos;
    if (text_[k] == '>') return k + 1;
    if (text_[k] == '/') return (k + 1 < end_ && text_[k + 1] == '>') ? k + 2 : npos;
    // No white space was skipped, so an attribute may not start here: `<a b="x"c>` is no tag. The
    // two ends of a tag are tested first because they need no space before them.
    if (k == j) return npos;
    auto c = static_cast<unsigned char>(text_[k]);
    if (!(isAlpha(c) || c == '_' || c == ':')) return npos;
    j = k + 1;
    while (j < end_) {
      c = static_cast<unsigned char>(text_[j]);
      if (!(isAlnum(c) || c == '_' || c == '.' || c == ':' || c == '-')) break;
      ++j;
    }
    size_t m = skipWs(j);
    // The white space before "=" is skipped in m, not in j. If no "=" follows, j still marks the
    // end of the name, and the next round sees the space that separates the attributes in `<a b
    // c>`.
    if (m < end_ && text_[m] == '=') {
      m = skipWs(m + 1);
      if (m >= end_) return npos;
      char q = text_[m];
      if (q == '"' || q == '\'') {
        // Each quote character has its own memo, since a missing double quote says nothing about
        // single quotes. A quoted value may run over line endings.
        size_t close = findMemo(q == '"' ? "\"" : "'", m + 1, q == '"' ? noDquote_ : noSquote_);
        if (close == npos) return npos;
        j = close + 1;
      } else {
        size_t v = m;
        while (v < end_) {
          c = static_cast<unsigned char>(text_[v]);
          if (isTagSpace(c) || c == '"' || c == '\'' || c == '=' || c == '<' || c == '>' || c == '`') break;
          ++v;
        }
        // An unquoted value needs at least one byte.
        if (v == m) return npos;
        j = v;
      }
    }
  }
}

bool Scanner::rawHtml(size_t& p) {
  if (p + 1 >= end_) return false;
  size_t e = npos;
  std::string_view rest = text_.substr(p);
  char c = text_[p + 1];
  if (c == '/' || isAlpha(static_cast<unsigned char>(c))) {
    e = htmlTag(p);
  } else if (c == '?') {
    // The search starts past "<?" so that its question mark is not used twice: "<?>" is not
    // complete.
    size_t at = findMemo("?>", p + 2, noPiEnd_);
    if (at != npos) e = at + 2;
  } else if (c == '!') {
    if (rest.substr(0, 4) == "<!--") {
      // "<!-->" and "<!--->" are whole comments of 5 and 6 bytes. The search below starts after
      // "<!--" and would miss both, as their closing dashes belong to the opener.
      if (rest.substr(4, 1) == ">") {
        e = p + 5;
      } else if (rest.substr(4, 2) == "->") {
        e = p + 6;
      } else {
        size_t at = findMemo("-->", p + 4, noCommentEnd_);
        if (at != npos) e = at + 3;
      }
    } else if (rest.substr(0, 9) == "<![CDATA[") {
      size_t at = findMemo("]]>", p + 9, noCdataEnd_);
      if (at != npos) e = at + 3;
    } else if (p + 2 < end_ && isAlpha(static_cast<unsigned char>(text_[p + 2]))) {
      size_t at = findMemo(">", p + 2, noDeclEnd_);
      if (at != npos) e = at + 1;
    }
  }
  if (e == npos) return false;
  flush();
  NodeId id = doc_.append(block_, Kind::HtmlInline);
  doc_.nodes[id].a = span(p, e - p);
  p = e;
  return true;
}

// --- emphasis ---------------------------------------------------------------------

char32_t Scanner::charBefore(size_t p) const {
  // The start of a block counts as a line ending, hence as white space for flanking; charAt does
  // the same at the end.
  if (p == 0) return '\n';
  size_t s = p - 1;
  if (static_cast<unsigned char>(text_[s]) < 0x80) return static_cast<unsigned char>(text_[s]);
  // A UTF-8 sequence has at most four bytes, so the walk back over continuation bytes is bounded
  // even in malformed text.
  size_t lim = p >= 4 ? p - 4 : 0;
  while (s > lim && (static_cast<unsigned char>(text_[s]) & 0xC0) == 0x80) --s;
  size_t i = s;
  char32_t cp = utf8::decode(text_, i);
  // If the decoded sequence does not end exactly at p, the bytes before p are no whole character.
  return i == p ? cp : utf8::kReplacement;
}

char32_t Scanner::charAt(size_t p) const {
  if (p >= end_) return '\n';
  if (static_cast<unsigned char>(text_[p]) < 0x80) return static_cast<unsigned char>(text_[p]);
  size_t i = p;
  return utf8::decode(text_, i);
}

bool Scanner::emphasisRun(size_t& p) {
  char ch = text_[p];
  size_t q = p;
  while (q < end_ && text_[q] == ch) ++q;
  char32_t before = charBefore(p), after = charAt(q);
  bool spaceBefore = isFlankSpace(before), spaceAfter = isFlankSpace(after);
  bool punctBefore = isFlankPunct(before), punctAfter = isFlankPunct(after);
  // A run next to punctuation on its inner side flanks only if white space or punctuation is on
  // the outer side. In `a*"b"` the run has 'a' before and a quote after, so it is not
  // left-flanking and cannot open.
  bool left = !spaceAfter && (!punctAfter || spaceBefore || punctBefore);
  bool right = !spaceBefore && (!punctBefore || spaceAfter || punctAfter);
  bool canOpen, canClose;
  if (ch == '*') {
    canOpen = left;
    canClose = right;
  } else {
    // Underscores inside a word do nothing: in "snake_case" the run flanks on both sides with no
    // punctuation near it, so it can neither open nor close. A '*' there could do both.
    canOpen = left && (!right || punctBefore);
    canClose = right && (!left || punctAfter);
  }
  flush();
  // The run becomes a Text node in either case. One that can neither open nor close is then
  // ordinary text, which cleanLists may join with its neighbours.
  NodeId id = textNode(p, q - p);
  if (canOpen || canClose) {
    delims_.push_back(Delim{id, ch, canOpen, canClose, static_cast<uint32_t>(q - p), -1, -1});
  }
  p = q;
  return true;
}

// Only unlinks the entry. It stays in the vector, because other entries refer to each other by
// index until the range is dropped as a whole.
void Scanner::removeDelim(int i) {
  Delim& d = delims_[i];
  if (d.prev >= 0) delims_[d.prev].next = d.next;
  if (d.next >= 0) delims_[d.next].prev = d.prev;
}

// Resolves the delimiters above index `bottom`, then drops them. Openers are
// searched backwards no further than the last failure for the same kind of
// closer, which keeps the whole pass linear.
void Scanner::processEmphasis(int bottom) {
  int n = static_cast<int>(delims_.size());
  if (n - 1 <= bottom) return;
  for (int i = bottom + 1; i < n; ++i) {
    // Rebuilds the links for this range with -1 at both ends, so the walks below cannot reach
    // delimiters outside the brackets being closed.
    delims_[i].prev = i - 1 > bottom ? i - 1 : -1;
    delims_[i].next = i + 1 < n ? i + 1 : -1;
  }
  int openersBottom[12];
  for (int& b : openersBottom) b = bottom;
  std::vector<Node>& ns = doc_.nodes;
  int cur = bottom + 1;
  while (cur >= 0) {
    Delim& c = delims_[cur];
    if (!c.canClose) {
      cur = c.next;
      continue;
    }
    // Two characters, two values of canOpen and three remainders give 12 kinds, covering what the
    // match test asks of a closer. An underscore run of length 4 that can also open gets 6 + 3 + 1
    // = 10.
    int key = (c.ch == '_' ? 6 : 0) + (c.canOpen ? 3 : 0) + static_cast<int>(c.origLen % 3);
    int lim = openersBottom[key] > bottom ? openersBottom[key] : bottom;
    int o = c.prev;
    bool found = false;
    while (o >= 0 && o > lim) {
      const Delim& od = delims_[o];
      if (od.ch == c.ch && od.canOpen) {
        // If either run can both open and close, lengths adding up to a multiple of 3 do not match
        // unless both are multiples of 3. In "*foo**bar*" the middle run fails against both its
        // neighbours (2 + 1 = 3), so the outer pair matches and the "**" stays text.
        bool oddMatch = (od.canClose || c.canOpen) && (od.origLen + c.origLen) % 3 == 0 &&
                        !(od.origLen % 3 == 0 && c.origLen % 3 == 0);
        if (!oddMatch) {
          found = true;
          break;
        }
      }
      o = od.prev;
    }
    if (!found) {
      // Nothing at or below c.prev suits this kind of closer, so later ones of the same kind stop
      // there.
      openersBottom[key] = c.prev;
      int next = c.next;
      // A run that can also open stays linked, as a later closer may still match it.
      if (!c.canOpen) removeDelim(cur);
      cur = next;
      continue;
    }
    NodeId on = delims_[o].node, cn = c.node;
    // "***a***" first uses 2 from each side for an inner Strong; the 1 left on each side then
    // wraps it in an Emph.
    uint64_t use = (ns[on].a.len >= 2 && ns[cn].a.len >= 2) ? 2 : 1;
    // The opener loses characters at its end and the closer at its front, so unused ones stay
    // outside the new node.
    ns[on].a.len -= use;
    ns[cn].a.off += use;
    ns[cn].a.len -= use;
    NodeId parent = ns[on].parent;
    // Appending may reallocate the nodes. `ns` refers to the vector itself and stays good, but a
    // Node reference held across this line would not.
    NodeId e = doc_.append(kNone, use == 2 ? Kind::Strong : Kind::Emph);
    ns[e].parent = parent;
    containers_.push_back(e);
    NodeId first = ns[on].next;
    if (first != cn) {
      NodeId last = first;
      for (NodeId k = first; k != cn; k = ns[k].next) {
        ns[k].parent = e;
        last = k;
      }
      ns[last].next = kNone;
      ns[e].first = first;
      ns[e].last = last;
    }
    // The new node sits between opener and closer, which both remain in the list, so the parent's
    // first and last need no update.
    ns[on].next = e;
    ns[e].next = cn;
    // Delimiters between opener and closer can no longer match anything.
    delims_[o].next = cur;
    delims_[cur].prev = o;
    if (ns[on].a.len == 0) removeDelim(o);
    // A closer with characters left stays current and looks for a further opener in the next
    // round.
    if (ns[cn].a.len == 0) {
      int next = delims_[cur].next;
      removeDelim(cur);
      cur = next;
    }
  }
  // Entries up to `bottom` lie before the bracket and are kept for the surrounding text.
  delims_.resize(static_cast<size_t>(bottom + 1));
}

// --- links and images -------------------------------------------------------------

bool Scanner::openBracket(size_t& p, bool image) {
  size_t len = 1;
  if (image) {
    if (p + 1 >= end_ || text_[p + 1] != '[') return false;
    len = 2;
  }
  flush();
  NodeId id = textNode(p, len);
  if (!brackets_.empty()) brackets_.back().bracketAfter = true;
  // The index of the last delimiter so far is stored, so closeBracket can resolve just those found
  // inside the brackets. It is -1 when there are none.
  brackets_.push_back(Bracket{id, p + len, static_cast<int>(delims_.size()) - 1, image, false});
  p += len;
  return true;
}

bool Scanner::inlineLink(size_t after, Span& dest, Span& title, bool& hasTitle, size_t& endPos) {
  size_t q = skipSpnl(after + 1);
  if (q >= end_) return false;
  if (text_[q] == ')') {
    dest = span(q, 0);
    endPos = q + 1;
    return true;
  }
  std::string_view d;
  size_t r = scanLinkDestination(text_, q, d);
  if (r == npos) return false;
  dest = spanOf(d);
  size_t s = skipSpnl(r);
  if (s >= end_) return false;
  // A title must be separated from the destination by white space, hence s > r.
  if (s > r && (text_[s] == '"' || text_[s] == '\'' || text_[s] == '(')) {
    std::string_view t;
    size_t u = scanLinkTitle(text_, s, t);
    if (u == npos) return false;
    title = spanOf(t);
    // A failure below leaves title and hasTitle set. This does no harm because lookupRef
    // overwrites all three outputs when it succeeds, and closeBracket ignores them otherwise.
    hasTitle = true;
    s = skipSpnl(u);
  }
  if (s >= end_ || text_[s] != ')') return false;
  endPos = s + 1;
  return true;
}

bool Scanner::lookupRef(std::string_view label, Span& dest, Span& title, bool& hasTitle) {
  if (ctx_.refs.empty()) return false;
  std::string key = normalizeLabel(label);
  if (key.empty()) return false;
  const RefDef* found = ctx_.refs.find(key);
  if (found == nullptr) return false;
  const RefDef& def = *found;
  const bool withTitle = ctx_.titles && def.hasTitle;
  uint64_t cost = def.dest.size() + (withTitle ? def.title.size() : 0);
  // Each use of a definition copies its strings, so many short references to one long definition
  // could swell the output. The budget in ctx_ bounds the sum across blocks; a reference that
  // exceeds it counts as undefined.
  if (ctx_.refBudget < cost) return false;
  ctx_.refBudget -= cost;
  dest = doc_.putExtra(def.dest);
  title = withTitle ? doc_.putExtra(def.title) : Span{};
  hasTitle = withTitle;
  return true;
}

bool Scanner::closeBracket(size_t& p) {
  if (brackets_.empty()) return false;
  // A copy, since popOpener removes the entry while its fields are still in use.
  Bracket b = brackets_.back();
  auto popOpener = [this] {
    brackets_.pop_back();
    if (barrier_ > brackets_.size()) barrier_ = brackets_.size();
  };
  // Links do not nest. In "[a [b](u) c](v)" the inner link leaves one opener and sets barrier_ to
  // 1; at the last "]" 1 - 1 < 1 holds, so the outer opener is dropped and its brackets stay text.
  // Images are exempt.
  if (!b.image && brackets_.size() - 1 < barrier_) {
    popOpener();
    return false;
  }
  size_t after = p + 1;
  Span dest, title;
  bool hasTitle = false;
  size_t endPos = npos;
  bool matched = after < end_ && text_[after] == '(' && inlineLink(after, dest, title, hasTitle, endPos);
  if (!matched) {
    std::string_view label;
    bool explicitLabel = false;
    endPos = after;
    if (after + 1 < end_ && text_[after] == '[') {
      // With "[]" the bracketed text itself is the label, but the two extra bytes are consumed
      // when it matches.
      if (text_[after + 1] == ']') {
        endPos = after + 2;
      } else {
        std::string_view lab;
        size_t r = scanLinkLabel(text_, after, lab);
        if (r != npos) {
          // Once an explicit label is read, an undefined one fails the match; the bracketed text
          // is not tried in its place.
          label = lab;
          endPos = r;
          explicitLabel = true;
        }
      }
    }
    bool usable = true;
    if (!explicitLabel) {
      label = text_.substr(b.textStart, p - b.textStart);
      usable = !b.bracketAfter;
      // The limit is 999 characters, not bytes. Characters never outnumber bytes, so they are
      // counted, by skipping UTF-8 continuation bytes, only when the byte length exceeds it.
      if (usable && label.size() > 999) {
        size_t chars = 0;
        for (char ch : label) chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
        usable = chars <= 999;
      }
    }
    matched = usable && lookupRef(label, dest, title, hasTitle);
  }
  if (!matched) {
    popOpener();
    return false;
  }
  // The pending text belongs inside the link and must be in the list before the nodes are moved.
  // Resolving emphasis now keeps a delimiter inside the brackets from pairing with one outside.
  flush();
  processEmphasis(b.delimBottom);
  std::vector<Node>& ns = doc_.nodes;
  // Taken after processEmphasis, which may append nodes and so move them in memory.
  Node& ln = ns[b.node];
  ln.kind = b.image ? Kind::Image : Kind::Link;
  ln.a = dest;
  ln.b = title;
  ln.flags = hasTitle ? uint32_t{kHasTitle} : 0u;
  containers_.push_back(b.node);
  NodeId first = ln.next;
  if (first != kNone) {
    // All nodes behind the opener in the block's list are the content. The block's old last node
    // becomes the link's last child before the link takes its place as the block's last.
    for (NodeId k = first; k != kNone; k = ns[k].next) ns[k].parent = b.node;
    ns[b.node].first = first;
    ns[b.node].last = ns[block_].last;
    ns[b.node].next = kNone;
    ns[block_].last = b.node;
  }
  popOpener();
  // Bars the openers still on the stack, which would enclose this link. An image sets no barrier,
  // so a link may contain one.
  if (!b.image) barrier_ = brackets_.size();
  p = endPos;
  return true;
}

// Merges neighbouring Text nodes that are contiguous bytes and drops the
// delimiter texts that emphasis used up, in every list built for this block.
void Scanner::cleanLists() {
  std::vector<Node>& ns = doc_.nodes;
  auto clean = [&ns](NodeId parent) {
    NodeId prev = kNone;
    for (NodeId c = ns[parent].first; c != kNone;) {
      NodeId next = ns[c].next;
      Node& n = ns[c];
      bool drop = false;
      if (n.kind == Kind::Text) {
        if (n.a.len == 0) {
          // Offsets into `extra` and into the source are not comparable, so both nodes must lie in
          // the same store before their ends are compared.
          drop = true;
        } else if (prev != kNone && ns[prev].kind == Kind::Text &&
                   ((ns[prev].a.off ^ n.a.off) & Doc::kExtraBit) == 0 &&
                   ns[prev].a.off + ns[prev].a.len == n.a.off) {
          // For "snake_case" the pieces at 0, 5 and 6 with lengths 5, 1 and 4 grow into one node
          // of length 6, then 10. Merged nodes are only unlinked; they keep their slot in the
          // array.
          ns[prev].a.len += n.a.len;
          drop = true;
        }
      }
      if (drop) {
        if (prev == kNone) {
          ns[parent].first = next;
        } else {
          ns[prev].next = next;
        }
        // If the list becomes empty, prev is kNone and so is `last`, in step with `first`.
        if (ns[parent].last == c) ns[parent].last = prev;
      } else {
        prev = c;
      }
      c = next;
    }
  };
  clean(block_);
  for (NodeId id : containers_) clean(id);
}

}  // namespace

void parseInlines(const Markdown& m, Doc& doc, ParseContext& ctx) {
  Scanner s(m, doc, ctx);
  // Fixed before the loop, because parsing appends inline nodes that must not be visited as
  // blocks.
  NodeId count = static_cast<NodeId>(doc.nodes.size());
  for (NodeId id = 0; id < count; ++id) {
    Kind k = doc.nodes[id].kind;
    if (k == Kind::Paragraph || k == Kind::Heading) s.parseBlock(id);
  }
}

namespace {

// Whether `text` holds a byte at which a link (or an extension's inline) may
// start; without one, parsing its inlines cannot make an anchor.
bool mayHoldLink(const Markdown& m, std::string_view text) {
  const std::string_view starts = m.linkStartBytes();
  // With few start bytes, one memchr pass for each beats a table lookup per byte; with more, a
  // single pass over the table flags is used.
  if (starts.size() <= 4) {
    // A few bytes to look for, each found (or not) many bytes at a time.
    for (char c : starts) {
      if (std::memchr(text.data(), c, text.size()) != nullptr) return true;
    }
    return false;
  }
  const Markdown::InlineByte* bytes = m.inlineBytes();
  for (char c : text) {
    if (bytes[static_cast<unsigned char>(c)].linkStart) return true;
  }
  return false;
}

}  // namespace

Error parseInlinesEach(const Markdown& m, Doc& doc, ParseContext& ctx, const std::function<Error(NodeId)>& visit,
                       bool linkLeavesOnly) {
  // One scanner serves all leaves, so its buffers keep their capacity from one to the next.
  Scanner s(m, doc, ctx);
  // The block phase is over, so every node past `count` is an inline node of
  // the leaf just parsed, and every byte of `extra` is one of its texts.
  const NodeId count = static_cast<NodeId>(doc.nodes.size());
  for (NodeId id = 0; id < count; ++id) {
    Kind k = doc.nodes[id].kind;
    if (k != Kind::Paragraph && k != Kind::Heading) continue;
    // A leaf skipped here is not passed to `visit` at all.
    if (linkLeavesOnly && !mayHoldLink(m, doc.str(doc.nodes[id].a))) continue;
    s.parseBlock(id);
    Error err = visit(id);
    // The inline nodes are gone after each visit, so `visit` must not keep their ids. The cleanup
    // comes before the error check, so a failed visit leaves no inline nodes behind either.
    doc.nodes.resize(count);
    // The leaf would otherwise point at ids that no longer exist or that the next leaf reuses.
    doc.nodes[id].first = doc.nodes[id].last = kNone;
    doc.extra.clear();
    if (err) return err;
  }
  return {};
}

}  // namespace md
