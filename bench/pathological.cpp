// Inputs that make Markdown parsers slow, each at two sizes n and 2n: prints
// the median time of parse() + readAnchors() + renderHtml() at both sizes and
// their ratio (about the ratio of the input sizes, mostly 2, for linear work),
// and checks a pattern of the result.
// Exit status 1 when a check fails or the time grows more than 1.5 times as
// fast as the input.
//
// Usage: pathological [FILTER]   (runs only the cases whose name holds FILTER)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "markdown/anchors.h"
#include "markdown/html.h"
#include "markdown/markdown.h"
#include "wikilink/extender.h"

namespace {

std::string rep(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

size_t count(const std::string& hay, std::string_view needle) {
  size_t c = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++c;
  return c;
}

struct Output {
  std::string html;
  std::vector<md::Anchor> anchors;
};

// What a case expects of its result at size n; empty when it holds.
using Check = std::function<std::string(const Output&, size_t n)>;

Check expectCount(std::string_view tag, std::function<size_t(size_t)> want) {
  return [tag, want](const Output& r, size_t n) -> std::string {
    size_t got = count(r.html, tag), w = want(n);
    if (got == w) return {};
    return std::string(tag) + " x" + std::to_string(got) + ", expected " + std::to_string(w);
  };
}
Check expectNone(std::string_view tag) {
  return expectCount(tag, [](size_t) { return 0; });
}
Check expectAnchors(std::function<size_t(size_t)> want) {
  return [want](const Output& r, size_t n) -> std::string {
    if (r.anchors.size() == want(n)) return {};
    return std::to_string(r.anchors.size()) + " anchors, expected " + std::to_string(want(n));
  };
}
Check all(std::vector<Check> checks) {
  return [checks](const Output& r, size_t n) -> std::string {
    for (const Check& c : checks) {
      std::string e = c(r, n);
      if (!e.empty()) return e;
    }
    return {};
  };
}
size_t same(size_t n) { return n; }
size_t zero(size_t) { return 0; }

struct Case {
  const char* name;
  size_t n;
  std::function<std::string(size_t)> build;
  Check check;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      {"nested strong emphasis", 32500,
       [](size_t n) { return rep("*a **a ", n) + "b" + rep(" a** a*", n); },
       all({expectCount("<em>", same), expectCount("<strong>", same)})},
      {"emphasis closers without openers", 32500, [](size_t n) { return rep("a_ ", n); },
       expectNone("<em>")},
      {"emphasis openers without closers", 32500, [](size_t n) { return rep("_a ", n); },
       expectNone("<em>")},
      {"link closers without openers", 32500, [](size_t n) { return rep("a]", n); },
       expectAnchors(zero)},
      {"link openers without closers", 32500, [](size_t n) { return rep("[a", n); },
       expectAnchors(zero)},
      {"mismatched openers and closers", 25000, [](size_t n) { return rep("*a_ ", n); },
       expectNone("<em>")},
      {"openers that a later run closes", 20000,
       [](size_t n) { return rep("*a ", n) + rep("_a*_ ", n); }, expectCount("<em>", same)},
      {"runs in multiples of three", 25000, [](size_t n) { return "a**b" + rep("c* ", n); },
       all({expectNone("<em>"), expectNone("<strong>")})},
      {"link openers and emphasis closers", 25000, [](size_t n) { return rep("[ a_", n); },
       all({expectNone("<em>"), expectAnchors(zero)})},
      {"bracket, parenthesis, bracket", 40000, [](size_t n) { return rep("[ (](", n); },
       expectAnchors(zero)},
      // With the wiki-link extension the first "[[" up to the first "]]" is
      // one wiki link (target "[[...[a"); the rest stays text.
      {"nested brackets", 25000, [](size_t n) { return rep("[", n) + "a" + rep("]", n); },
       expectAnchors([](size_t) { return 1; })},
      {"nested block quotes", 25000, [](size_t n) { return rep("> ", n) + "a"; },
       expectCount("<blockquote>", same)},
      {"deeply nested lists", 500,
       [](size_t n) {
         std::string s;
         for (size_t i = 0; i < n; ++i) s += rep("  ", i) + "* a\n";
         return s;
       },
       expectCount("<ul>", same)},
      {"many nested list markers", 30000, [](size_t n) { return rep("- ", n) + "x" + rep("\n", n); },
       expectCount("<ul>", same)},
      {"the same inside a quote", 30000,
       [](size_t n) { return "> " + rep("- ", n) + "x\n" + rep(">\n", n); },
       all({expectCount("<ul>", same), expectCount("<blockquote>", [](size_t) { return 1; })})},
      {"emphasis in deep quotes", 100000, [](size_t n) { return rep(">", n) + rep("a*", n); },
       expectCount("<blockquote>", same)},
      {"NUL bytes", 100000, [](size_t n) { return rep(std::string("abc\0de\0", 7), n); },
       all({expectCount("\xEF\xBF\xBD", [](size_t n) { return 2 * n; }), expectNone(std::string_view("\0", 1))})},
      {"backtick runs", 2499,
       [](size_t n) {
         std::string s;
         for (size_t i = 1; i <= n; ++i) s += "e" + rep("`", i);
         return s;
       },
       expectNone("<code>")},
      {"unclosed links with angle destination", 30000, [](size_t n) { return rep("[a](<b", n); },
       expectAnchors(zero)},
      {"unclosed links", 30000, [](size_t n) { return rep("[a](b", n); }, expectAnchors(zero)},
      {"unclosed HTML comments", 300000, [](size_t n) { return "</" + rep("<!--", n); },
       expectNone("raw HTML omitted")},
      {"unclosed processing instructions", 50000, [](size_t n) { return "x" + rep("<?", n); },
       expectNone("raw HTML omitted")},
      {"unclosed CDATA", 50000, [](size_t n) { return "x" + rep("<![CDATA[", n); },
       expectNone("raw HTML omitted")},
      {"empty angle pairs", 50000, [](size_t n) { return rep("<>", n); }, expectNone("raw HTML omitted")},
      {"many links", 50000, [](size_t n) { return rep("[t](/u) ", n); }, expectAnchors(same)},
      {"many definitions and uses", 80000,
       [](size_t n) {
         std::string s;
         for (size_t i = 1; i <= n; ++i) s += "[" + std::to_string(i) + "]: u\n";
         return s + rep("[0] ", n / 16);
       },
       expectAnchors(zero)},
      {"deep inline nesting", 20000, [](size_t n) { return rep("*", n) + "a" + rep("*", n); },
       [](const Output& r, size_t n) -> std::string {
         size_t levels = count(r.html, "<em>") + 2 * count(r.html, "<strong>");
         if (levels == n) return {};
         return "emphasis depth " + std::to_string(levels) + ", expected " + std::to_string(n);
       }},
      {"wiki-link openers without closers", 50000, [](size_t n) { return rep("[[", n); },
       expectAnchors(zero)},
      {"wiki-link openers with text", 50000, [](size_t n) { return rep("[[a", n); },
       expectAnchors(zero)},
      {"a long line of wiki-link lookalikes", 50000, [](size_t n) { return rep("[[a]", n); },
       expectAnchors(zero)},
      // Every "[[" reaches the one "]]" with an empty label before it.
      {"wiki-link openers, one empty label", 50000, [](size_t n) { return rep("[[a", n) + "|]]"; },
       expectAnchors(zero)},
      {"the same with fragments", 50000, [](size_t n) { return rep("[[a#b", n) + "|]]"; },
       expectAnchors(zero)},
  };
  return kCases;
}

using Clock = std::chrono::steady_clock;

double run(const md::Markdown& m, const std::string& input, Output& r) {
  md::Doc doc;
  std::vector<double> times;
  // The fastest of several runs: other work on the machine only ever adds time.
  for (int i = 0; i < 7; ++i) {
    r.html.clear();
    r.anchors.clear();
    auto t0 = Clock::now();
    m.parse(input, doc);
    Error e1 = md::readAnchors(m, doc, r.anchors);
    Error e2 = md::renderHtml(m, doc, r.html);
    double t = std::chrono::duration<double>(Clock::now() - t0).count();
    if (e1 || e2) std::fprintf(stderr, "error: %s%s\n", e1.message.c_str(), e2.message.c_str());
    times.push_back(t);
  }
  return *std::min_element(times.begin(), times.end());
}

}  // namespace

int main(int argc, char** argv) {
  std::string filter = argc > 1 ? argv[1] : "";
  // The converter as the tool builds it.
  md::Markdown m;
  wikilink::Extender ext;
  ext.Extend(m);
  int bad = 0;
  std::printf("%-38s %9s %9s %9s %6s %6s  %s\n", "input", "n bytes", "n (ms)", "2n (ms)", "time", "bytes",
              "check");
  for (const Case& c : cases()) {
    if (std::string(c.name).find(filter) == std::string::npos) continue;
    Output r1, r2;
    std::string in1 = c.build(c.n), in2 = c.build(2 * c.n);
    double t1 = run(m, in1, r1);
    double t2 = run(m, in2, r2);
    std::string e = c.check(r1, c.n);
    if (e.empty()) e = c.check(r2, 2 * c.n);
    // Some inputs grow faster than n (a run of i backticks for every i), so
    // the time ratio is held against the ratio of the input sizes. Below a few
    // milliseconds the ratio is mostly noise.
    double bytes = static_cast<double>(in2.size()) / static_cast<double>(in1.size());
    double ratio = t2 / t1;
    bool slow = ratio > 1.5 * bytes && t2 > 5e-3;
    if (!e.empty() || slow) ++bad;
    std::printf("%-38s %9zu %9.2f %9.2f %6.2f %6.2f  %s%s\n", c.name, in1.size(), t1 * 1e3, t2 * 1e3,
                ratio, bytes, e.empty() ? "ok" : e.c_str(), slow ? "  NOT LINEAR" : "");
    std::fflush(stdout);
  }
  std::printf("%s\n", bad == 0 ? "all inputs linear and as expected" : "FAILURES above");
  return bad == 0 ? 0 : 1;
}
