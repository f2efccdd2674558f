/*
 * Turns Markdown source into a block tree, prints the tree as one line of text and compares that
 * line with a hand-written one. Most tests are tables of such pairs run through a shared loop,
 * each input parsed with its own document and context. The link definition tests keep the context
 * after parsing, because definitions leave the tree and can be seen only there. The stress tests
 * build large inputs in code and check the nodes directly, since their trees are too big to write
 * out.
 */
#include "markdown/blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markdown/scan.h"

namespace {

using md::Doc;
using md::Kind;
using md::Node;

// Appends to `out` instead of returning a string. Newline, tab, quote and backslash are escaped so
// that block text stays on one line and cannot be taken for the end of the quoted part. Other
// bytes, UTF-8 sequences included, pass through unchanged.
void quoted(std::string_view s, std::string& out) {
  out += '"';
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  out += '"';
}

// The block tree as an S-expression, e.g. (doc (p "a") (ul- tight (li (p "b")))).
std::string dump(const Doc& doc) {
  std::string out;
  md::WalkEvent ev;
  // The walk starts at node 0, the root, and is a flat loop over events, so nesting is expressed
  // only by the order of entering and leaving.
  for (md::Walker w(doc, 0); w.next(ev);) {
    const Node& n = doc.nodes[ev.node];
    // The opening parenthesis is written for each node entered, leaves included, so the output
    // balances only if each of them also gets a leaving event.
    if (!ev.entering) {
      out += ')';
      continue;
    }
    // The space goes before a node, not after it. This separates siblings and also parts a child
    // from its parent's header, and leaves no stray space before a closing parenthesis.
    if (ev.node != 0) out += ' ';
    out += '(';
    switch (n.kind) {
      case Kind::Document:
        out += "doc";
        break;
      case Kind::BlockQuote:
        out += "quote";
        break;
      case Kind::List:
        // For an ordered list `n.n` is the start number and `n.delim` the character after it, so
        // "3. a" prints as "ol. 3". For a bullet list `delim` is the bullet itself, giving "ul-",
        // "ul+" or "ul*".
        if (n.flags & md::kOrdered) {
          out += "ol";
          out += n.delim;
          out += ' ';
          out += std::to_string(n.n);
        } else {
          out += "ul";
          out += n.delim;
        }
        out += (n.flags & md::kTight) ? " tight" : " loose";
        break;
      case Kind::Item:
        out += "li";
        break;
      case Kind::CodeBlock:
        // A fence prints two strings, the info string from `b` and then the code from `a`. The
        // info string is printed even when empty, as in (fence "" "a\n"), so the two cannot be
        // confused.
        if (n.flags & md::kFenced) {
          out += "fence ";
          quoted(doc.str(n.b), out);
        } else {
          out += "code";
        }
        out += ' ';
        quoted(doc.str(n.a), out);
        break;
      case Kind::HtmlBlock:
        out += "html ";
        quoted(doc.str(n.a), out);
        break;
      case Kind::Paragraph:
        out += "p ";
        quoted(doc.str(n.a), out);
        break;
      case Kind::Heading:
        out += 'h';
        out += std::to_string(n.n);
        out += ' ';
        quoted(doc.str(n.a), out);
        break;
      case Kind::ThematicBreak:
        out += "hr";
        break;
      // A kind not handled above still leaves a mark in the output, so it makes a comparison fail
      // instead of going unnoticed.
      default:
        out += "?";
        break;
    }
  }
  return out;
}

// The caller owns the context, so the link definitions collected in it outlive the local document,
// of which only the printed form is returned.
std::string parse(std::string_view src, md::ParseContext& ctx) {
  Doc doc;
  doc.clear();
  md::parseBlocks(src, doc, ctx);
  return dump(doc);
}

// A new context for each call keeps the definitions of one case from reaching the next.
std::string parse(std::string_view src) {
  md::ParseContext ctx;
  return parse(src, ctx);
}

// The input is a `std::string` because one case holds a NUL byte, which needs an explicit length:
// a C string would end at "a".
struct Case {
  const char* name;
  std::string input;
  std::string expected;  // the tree without the enclosing "(doc ...)"
};

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string want = "(doc";
    // With no expected blocks the wanted text is "(doc)". The separating space must be left out
    // then, because the printed root has none without children.
    if (!c.expected.empty()) {
      want += ' ';
      want += c.expected;
    }
    want += ')';
    EXPECT_EQ(parse(c.input), want);
  }
}

// Two fence rules by example: "~~~~" is closed only by a run at least as long, so "~~~" stays as
// code and "~~~~~" closes it. An opening fence indented by two takes at most two spaces off each
// line, so "   a" becomes " a" and " b" becomes "b". Trailing spaces inside a paragraph survive
// this stage, as hard line breaks depend on them.
TEST(Blocks, LeavesAndLines) {
  runCases({
      {"empty", "", ""},
      {"only blank lines", "\n  \n\t\n", ""},
      {"paragraph lines joined, indentation stripped", "a  \n   b\t\nc  ", "(p \"a  \\nb\\t\\nc\")"},
      {"paragraphs split by blank line", "a\n\nb\n", "(p \"a\") (p \"b\")"},
      {"CRLF and lone CR", "a\r\nb\rc\r\n\r\nd", "(p \"a\\nb\\nc\") (p \"d\")"},
      {"NUL replaced", std::string("a\0b", 3), "(p \"a\xEF\xBF\xBD" "b\")"},
      {"thematic breaks", "***\n - - -\n__ _\n", "(hr) (hr) (hr)"},
      {"not a break", "--a\n", "(p \"--a\")"},
      {"break interrupts paragraph", "a\n***\nb", "(p \"a\") (hr) (p \"b\")"},
      {"ATX levels", "# a\n###### b\n####### c", "(h1 \"a\") (h6 \"b\") (p \"####### c\")"},
      {"ATX needs space", "#a\n#", "(p \"#a\") (h1 \"\")"},
      {"ATX closing sequence", "# a ##  \n## b#\n### c \\#\n# ###\n## x # y ##",
       "(h1 \"a\") (h2 \"b#\") (h3 \"c \\\\#\") (h1 \"\") (h2 \"x # y\")"},
      {"ATX indented 3 and 4", "   # a\n    # b", "(h1 \"a\") (code \"# b\\n\")"},
      {"setext", "a\nb\n===\nc\n  ---  ", "(h1 \"a\\nb\") (h2 \"c\")"},
      {"setext needs paragraph", "===\n", "(p \"===\")"},
      {"setext with trailing text is paragraph", "a\n== b", "(p \"a\\n== b\")"},
      {"indented code", "    a\n\n      b\n  \n\n", "(code \"a\\n\\n  b\\n\")"},
      {"indented code cannot interrupt paragraph", "a\n    b", "(p \"a\\nb\")"},
      {"fenced code", "```rust x\n a\n\n```\nb", "(fence \"rust x\" \" a\\n\\n\") (p \"b\")"},
      {"fence closing needs length", "~~~~\na\n~~~\n~~~~~ \n", "(fence \"\" \"a\\n~~~\\n\")"},
      {"fence indentation removed", "  ```\n   a\n b\nc\n  ```", "(fence \"\" \" a\\nb\\nc\\n\")"},
      {"backtick fence info without backticks", "``` a`b\n", "(p \"``` a`b\")"},
      {"tilde fence info may hold backticks", "~~~ a`b\nx", "(fence \"a`b\" \"x\\n\")"},
      {"unclosed fence runs to end", "```\na\n\n", "(fence \"\" \"a\\n\\n\")"},
      {"fence interrupts paragraph", "a\n```\nb\n```", "(p \"a\") (fence \"\" \"b\\n\")"},
  });
}

// Tabs advance to the next multiple of four columns, and one tab can be split between a marker and
// its content. In "-\t\tfoo" the text stands at column 8 and the item's content starts at column
// 2. Of the six columns between, four make it indented code and the other two remain as spaces,
// giving "  foo".
TEST(Blocks, Tabs) {
  runCases({
      {"tab indents code", "\tfoo\tbar", "(code \"foo\\tbar\\n\")"},
      {"partly consumed tab in code", "  \tfoo", "(code \"foo\\n\")"},
      {"tab after list marker", "-\tfoo", "(ul- tight (li (p \"foo\")))"},
      {"two tabs after marker make code", "-\t\tfoo", "(ul- tight (li (code \"  foo\\n\")))"},
      {"tab after quote marker", ">\t\tfoo", "(quote (code \"  foo\\n\"))"},
      {"tab in nested list code", " - foo\n   - bar\n\t - baz",
       "(ul- tight (li (p \"foo\") (ul- tight (li (p \"bar\") (ul- tight (li (p \"baz\")))))))"},
      {"tab as thematic break spacing", "*\t*\t*\t", "(hr)"},
  });
}

// A line without its ">" stays in the quote only as the continuation of an open paragraph. So "b"
// after "> a" is joined, while "---" closes the quote and becomes a break. "===" can neither
// underline from outside the quote nor start a block, so it is joined as plain text.
TEST(Blocks, BlockQuotes) {
  runCases({
      {"simple", "> a\n> b", "(quote (p \"a\\nb\"))"},
      {"lazy continuation", "> a\nb\n> c", "(quote (p \"a\\nb\\nc\"))"},
      {"no lazy after blank", "> a\n\nb", "(quote (p \"a\")) (p \"b\")"},
      {"lazy line cannot be a break", "> a\n---", "(quote (p \"a\")) (hr)"},
      {"blank inside quote", "> a\n>\n> b", "(quote (p \"a\") (p \"b\"))"},
      {"nested with lazy", ">> a\nb", "(quote (quote (p \"a\\nb\")))"},
      {"quote ends code", ">     a\n    b", "(quote (code \"a\\n\")) (code \"b\\n\")"},
      {"fence in quote closed by quote end", "> ```\n> a\nb", "(quote (fence \"\" \"a\\n\")) (p \"b\")"},
      {"empty quote", ">", "(quote)"},
      {"lazy line cannot underline", "> a\n===", "(quote (p \"a\\n===\"))"},
      {"lazy line after nested list", "> - a\nb", "(quote (ul- tight (li (p \"a\\nb\"))))"},
      {"indented 4 is code", "    > a", "(code \"> a\\n\")"},
  });
}

// A list is loose when a blank line separates its items or two direct children of one item; blank
// lines in a fence or at the end do not count. Content indent is the marker width plus the spaces
// after it, so "10.  a" needs five columns to continue. With five or more spaces only one belongs
// to the marker: "-     code" has its content at column 2 and the remaining four spaces make code.
TEST(Blocks, Lists) {
  runCases({
      {"tight bullet", "- a\n- b", "(ul- tight (li (p \"a\")) (li (p \"b\")))"},
      {"loose by blank between items", "- a\n\n- b", "(ul- loose (li (p \"a\")) (li (p \"b\")))"},
      {"loose by blank inside item", "- a\n\n  b\n- c", "(ul- loose (li (p \"a\") (p \"b\")) (li (p \"c\")))"},
      {"blank inside fence keeps tight", "- ```\n  a\n\n  ```\n- b",
       "(ul- tight (li (fence \"\" \"a\\n\\n\")) (li (p \"b\")))"},
      {"nested list blank makes outer loose", "- a\n  - b\n\n- c",
       "(ul- loose (li (p \"a\") (ul- tight (li (p \"b\")))) (li (p \"c\")))"},
      {"blank before nested content", "- a\n  - b\n\n    c",
       "(ul- tight (li (p \"a\") (ul- loose (li (p \"b\") (p \"c\")))))"},
      {"trailing blank lines stay tight", "- a\n- b\n\n", "(ul- tight (li (p \"a\")) (li (p \"b\")))"},
      {"change of bullet starts a new list", "- a\n+ b\n* c",
       "(ul- tight (li (p \"a\"))) (ul+ tight (li (p \"b\"))) (ul* tight (li (p \"c\")))"},
      {"ordered start and delimiter", "3. a\n4. b\n1) c", "(ol. 3 tight (li (p \"a\")) (li (p \"b\"))) (ol) 1 tight (li (p \"c\")))"},
      {"nine digits", "123456789. a", "(ol. 123456789 tight (li (p \"a\")))"},
      {"ten digits", "1234567890. a", "(p \"1234567890. a\")"},
      {"content indent from marker width", "10.  a\n\n     b", "(ol. 10 loose (li (p \"a\") (p \"b\")))"},
      {"too little indent leaves item", "-  a\n\n b", "(ul- tight (li (p \"a\"))) (p \"b\")"},
      {"five spaces make code", "-     code\n\n      more", "(ul- tight (li (code \"code\\n\\nmore\\n\")))"},
      {"item beginning with blank line", "-\n  a\n-\n\n  b",
       "(ul- tight (li (p \"a\")) (li)) (p \"b\")"},
      {"empty item in tight list", "- a\n-\n- c", "(ul- tight (li (p \"a\")) (li) (li (p \"c\")))"},
      {"empty item cannot interrupt paragraph", "a\n-\n", "(h2 \"a\")"},
      {"empty bullet cannot interrupt paragraph", "a\n*\n", "(p \"a\\n*\")"},
      {"only 1 interrupts paragraph", "a\n2. b\n1. c", "(p \"a\\n2. b\") (ol. 1 tight (li (p \"c\")))"},
      {"lazy continuation in item", "- a\nb\n- c", "(ul- tight (li (p \"a\\nb\")) (li (p \"c\")))"},
      {"marker needs space", "-a\n1.b", "(p \"-a\\n1.b\")"},
      {"break wins over bullet", "- a\n* * *\n- b", "(ul- tight (li (p \"a\"))) (hr) (ul- tight (li (p \"b\")))"},
      {"heading in item", "- # a\n  b", "(ul- tight (li (h1 \"a\") (p \"b\")))"},
      {"setext in item", "- a\n  ---", "(ul- tight (li (h2 \"a\")))"},
      {"list in quote", "> - a\n> - b\nc", "(quote (ul- tight (li (p \"a\")) (li (p \"b\\nc\"))))"},
      {"quote in item, blank line inside quote", "- > a\n  >\n- b",
       "(ul- tight (li (quote (p \"a\"))) (li (p \"b\")))"},
      {"blank then quote in item is loose", "- a\n\n  > b", "(ul- loose (li (p \"a\") (quote (p \"b\"))))"},
      // The blank line belongs to the quote, whatever its last block is: it
      // makes only the lists inside the quote loose.
      {"quote ending in a list, then a blank line inside it", "- > - a\n  >\n- b",
       "(ul- tight (li (quote (ul- tight (li (p \"a\"))))) (li (p \"b\")))"},
      {"quote ending in code, then a blank line inside it", "- >     a\n  >\n- b",
       "(ul- tight (li (quote (code \"a\\n\"))) (li (p \"b\")))"},
      {"paragraph after such a quote in the same item", "- > - a\n  >\n  b",
       "(ul- tight (li (quote (ul- tight (li (p \"a\")))) (p \"b\")))"},
      {"quote in a nested item", "- a\n  - >     c\n    >\n- b",
       "(ul- tight (li (p \"a\") (ul- tight (li (quote (code \"c\\n\"))))) (li (p \"b\")))"},
      {"blank line inside a quote loosens the list in it", "> - a\n>\n> - b",
       "(quote (ul- loose (li (p \"a\")) (li (p \"b\"))))"},
      {"item starting with indented code", "1.     code\n   more", "(ol. 1 tight (li (code \"code\\n\") (p \"more\")))"},
      {"fence in item keeps its indentation rule", "- a\n\n   ```\n    b\n   c\n   ```\n- d",
       "(ul- loose (li (p \"a\") (fence \"\" \" b\\nc\\n\")) (li (p \"d\")))"},
      {"two blank lines do not end an item", "- a\n\n\n  b", "(ul- loose (li (p \"a\") (p \"b\")))"},
      {"sibling lists keep their own looseness", "- a\n\n- b\n\n1. c\n2. d",
       "(ul- loose (li (p \"a\")) (li (p \"b\"))) (ol. 1 tight (li (p \"c\")) (li (p \"d\")))"},
      {"deep indentation continues item", "- a\n\n        code", "(ul- loose (li (p \"a\") (code \"  code\\n\")))"},
  });
}

// Kinds 1 to 5 run through blank lines up to the line holding their end marker, and that whole
// line belongs to the block, as " c" after "</PRE>" shows. Kinds 6 and 7 stop at a blank line.
// "<divx>" is not a kind 6 tag name, but is still HTML as a complete tag alone on its line, which
// is kind 7.
TEST(Blocks, HtmlBlocks) {
  runCases({
      {"kind 1 ends at closing tag", "<pre x>\na\n\nb</PRE> c\nd", "(html \"<pre x>\\na\\n\\nb</PRE> c\\n\") (p \"d\")"},
      {"kind 1 on one line", "<script>x</script>\nd", "(html \"<script>x</script>\\n\") (p \"d\")"},
      {"kind 2 comment", "<!-- a\n\n-->\nb", "(html \"<!-- a\\n\\n-->\\n\") (p \"b\")"},
      {"kind 3 processing instruction", "<?php\n\n?>x\ny", "(html \"<?php\\n\\n?>x\\n\") (p \"y\")"},
      {"kind 4 declaration", "<!DOCTYPE html\n>\nx", "(html \"<!DOCTYPE html\\n>\\n\") (p \"x\")"},
      {"kind 5 CDATA", "<![CDATA[\na\n]]>\nx", "(html \"<![CDATA[\\na\\n]]>\\n\") (p \"x\")"},
      {"kind 6 ends at blank line", "  <DIV class=a>\n*a*\n\nb", "(html \"  <DIV class=a>\\n*a*\\n\") (p \"b\")"},
      {"kind 6 closing tag interrupts paragraph", "a\n</div>\nb", "(p \"a\") (html \"</div>\\nb\\n\")"},
      {"kind 6 needs tag end", "<divx>\n", "(html \"<divx>\\n\")"},
      {"kind 7 open tag", "<a href=\"x\" b='y' c=z d>\nt\n\nu", "(html \"<a href=\\\"x\\\" b='y' c=z d>\\nt\\n\") (p \"u\")"},
      {"kind 7 closing tag", "</custom >\nt", "(html \"</custom >\\nt\\n\")"},
      {"kind 7 cannot interrupt paragraph", "a\n<span>\nb", "(p \"a\\n<span>\\nb\")"},
      {"kind 7 needs only white space after", "<span> x\n", "(p \"<span> x\")"},
      {"kind 7 bad attribute", "<a b=>\n", "(p \"<a b=>\")"},
      {"kind 7 not for pre", "<pre/>\n", "(p \"<pre/>\")"},
      {"html block in quote ends with quote", "> <div>\n> a\nb", "(quote (html \"<div>\\na\\n\")) (p \"b\")"},
      {"html block in item", "- <div>\n\n  a", "(ul- loose (li (html \"<div>\\n\") (p \"a\")))"},
  });
}

TEST(Blocks, Definitions) {
  md::ParseContext ctx;
  // The text after "[n]: /n" cannot be its title because "x" follows the closing quote, so the
  // definition ends at its destination and that line becomes a paragraph. "[bad]" has its title on
  // the same line as the destination, so the tail spoils the whole definition. Its line has no
  // indent and continues the paragraph of the item above.
  std::string tree = parse(
      "[Foo Bar]: /a 'one'\n"
      "[foo  bar]: /b\n"
      "[t]:\n  <my dest>\n  \"multi\n  line\"\n"
      "[n]: /n\n\"not a title\" x\n"
      "\n"
      "> [q]: /q (in quote)\n"
      "- [i]: /i\n"
      "[bad]: /x \"t\" tail\n"
      "\n"
      "[\xC3\x84]: /u\n"
      "text [e]: /e\n",
      ctx);
  // A container whose only content was a definition stays in the tree, hence the empty "(quote)".
  // The item keeps just the "[bad]" line once "[i]" has been taken out of its paragraph.
  EXPECT_EQ(tree,
            "(doc (p \"\\\"not a title\\\" x\") (quote) (ul- tight (li (p \"[bad]: /x \\\"t\\\" tail\")))"
            " (p \"text [e]: /e\"))");
  struct Want {
    const char* key;
    const char* dest;
    const char* title;
    bool hasTitle;
  };
  // Keys are in normalised form: case folded and runs of white space reduced to one space. "Foo
  // Bar" and "foo  bar" thus share a key, and folding reaches beyond ASCII, from \xC3\x84 to
  // \xC3\xA4.
  const Want wants[] = {
      {"foo bar", "/a", "one", true},   // the first definition wins
      {"t", "my dest", "multi\nline", true},
      {"n", "/n", "", false},
      {"q", "/q", "in quote", true},
      {"i", "/i", "", false},
      {"\xC3\xA4", "/u", "", false},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.key);
    const md::RefDef* def = ctx.refs.find(w.key);
    // This must stop the test, since the lines below dereference `def`.
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->dest, w.dest);
    EXPECT_EQ(def->title, w.title);
    EXPECT_EQ(def->hasTitle, w.hasTitle);
  }
  EXPECT_EQ(ctx.refs.find("bad"), nullptr);
  // "[e]" stands after other text on its line, and a definition can begin only at the start of a
  // paragraph.
  EXPECT_EQ(ctx.refs.find("e"), nullptr);
  // Seven definitions are accepted, but two share the key "foo bar", which leaves six entries.
  EXPECT_EQ(ctx.refs.size(), 6u);
}

// Definitions are taken off the front of a paragraph before an underline is applied to it. With
// "foo" left over, "===" makes a heading of "foo" alone. With nothing left there is nothing to
// underline: "===" becomes text, and "---" is read as a thematic break.
TEST(Blocks, DefinitionsAndSetext) {
  runCases({
      {"definition then heading text", "[a]: /u\nfoo\n===", "(h1 \"foo\")"},
      {"only definitions before underline", "[a]: /u\n===", "(p \"===\")"},
      {"only definitions before dashes", "[a]: /u\n---", "(hr)"},
      {"definition cannot interrupt paragraph", "x\n[a]: /u", "(p \"x\\n[a]: /u\")"},
      {"empty angle destination", "[a]: <>\nb", "(p \"b\")"},
      {"missing destination", "[a]:\n\nb", "(p \"[a]:\") (p \"b\")"},
      {"title needs white space", "[a]: <u>\"t\"", "(p \"[a]: <u>\\\"t\\\"\")"},
  });
}

// Builds `s` repeated `n` times.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

// Nesting depth of `kind` along the last-child chain from the root.
size_t depthOf(const Doc& doc, Kind kind) {
  size_t d = 0;
  // Following `last` matters for the indented lists, where each item holds a paragraph first and
  // the nested list after it. A loop is used because a recursive descent would need a stack frame
  // for each of up to 100000 levels.
  for (md::NodeId id = doc.nodes[0].first; id != md::kNone; id = doc.nodes[id].last) {
    if (doc.nodes[id].kind == kind) d++;
  }
  return d;
}

TEST(Blocks, DeepNesting) {
  struct Deep {
    const char* name;
    std::string input;
    Kind kind;
    size_t depth;
  };
  std::string lists;
  // Item i is indented by 2 * i columns, which is where the content of item i - 1 starts, as "* "
  // is two wide. Item 2, for example, has four spaces and would be code at the top level, but
  // nests because item 1's content begins at column 4.
  for (int i = 0; i < 500; i++) lists += std::string(2 * i, ' ') + "* a\n";
  // Depth counts nodes of the given kind only, so the items between nested lists, and the quote
  // around them in the third case, do not add to it. The newlines after "x" are blank lines that
  // meet all 30000 open lists.
  const std::vector<Deep> cases = {
      {"nested quotes", repeat("> ", 50000) + "a", Kind::BlockQuote, 50000},
      {"nested list markers and blank lines", repeat("- ", 30000) + "x" + repeat("\n", 30000), Kind::List, 30000},
      {"the same inside a quote", "> " + repeat("- ", 30000) + "x\n" + repeat(">\n", 30000), Kind::List, 30000},
      {"indented nested lists", lists, Kind::List, 500},
      {"deep quotes without spaces", repeat(">", 100000) + "a*", Kind::BlockQuote, 100000},
  };
  for (const Deep& c : cases) {
    SCOPED_TRACE(c.name);
    Doc doc;
    doc.clear();
    md::ParseContext ctx;
    md::parseBlocks(c.input, doc, ctx);
    EXPECT_EQ(depthOf(doc, c.kind), c.depth);
  }
}

// The definitions and the last line have no blank line between them, so they reach the parser as
// one paragraph with 80000 definitions to take off its front.
TEST(Blocks, ManyDefinitions) {
  std::string src;
  for (int i = 1; i <= 80000; i++) {
    src += '[';
    src += std::to_string(i);
    src += "]: u\n";
  }
  // "[0]" has no colon after it and is no definition, so this text stays behind as the paragraph's
  // content. The numbering starts at 1, so the label is also never defined.
  src += repeat("[0] ", 5000);
  md::ParseContext ctx;
  Doc doc;
  doc.clear();
  md::parseBlocks(src, doc, ctx);
  EXPECT_EQ(ctx.refs.size(), 80000u);
  // The checks below use this id as an index, so the test must stop if the root has no child.
  ASSERT_NE(doc.nodes[0].first, md::kNone);
  EXPECT_EQ(doc.nodes[doc.nodes[0].first].kind, Kind::Paragraph);
  // Together with the line above this proves that the root has exactly one child: the definitions
  // leave no empty paragraphs behind.
  EXPECT_EQ(doc.nodes[doc.nodes[0].first].next, md::kNone);
}

}  // namespace
