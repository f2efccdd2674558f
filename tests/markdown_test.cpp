#include "markdown/markdown.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class NullParser : public md::InlineParser {
 public:
  explicit NullParser(std::string trig) : trig_(std::move(trig)) {}
  std::string_view trigger() const override { return trig_; }
  md::NodeId parse(md::InlineInput&, size_t&) override { return md::kNone; }

 private:
  std::string trig_;
};

// Registers, for each kind it names, a function that records its own tag.
class TagRenderer : public md::NodeRenderer {
 public:
  TagRenderer(std::vector<uint16_t> kinds, std::string tag) : kinds_(std::move(kinds)), tag_(std::move(tag)) {}
  void registerFuncs(md::RendererRegistry& reg) override {
    for (uint16_t k : kinds_) {
      std::string tag = tag_;
      reg.registerFunc(k, [tag](md::Writer& w, const md::Doc&, md::NodeId, bool) {
        w.markup(tag);
        return md::RenderStatus{};
      });
    }
  }

 private:
  std::vector<uint16_t> kinds_;
  std::string tag_;
};

class StringWriter : public md::Writer {
 public:
  void anchorOpen(std::string_view, bool) override {}
  void anchorClose() override {}
  void text(std::string_view) override {}
  void markup(std::string_view s) override { out.append(s); }
  std::string out;
};

std::string callRenderer(const md::Markdown& m, uint16_t kind) {
  const md::NodeRenderFunc* fn = m.renderFunc(kind);
  if (!fn) return "none";
  StringWriter w;
  md::Doc doc;
  doc.clear();
  (*fn)(w, doc, 0, true);
  return w.out;
}

TEST(Markdown, RegisterKind) {
  md::Markdown m;
  uint16_t a = m.registerKind("WikiLink");
  uint16_t b = m.registerKind("Other");
  EXPECT_NE(a, b);
  EXPECT_EQ(m.registerKind("WikiLink"), a);
  EXPECT_EQ(m.kindName(a), "WikiLink");
  EXPECT_EQ(m.kindName(b), "Other");
  EXPECT_EQ(m.kindName(999), "");
}

TEST(Markdown, InlineTableMergesPriorities) {
  md::Markdown m;
  auto first = std::make_unique<NullParser>("[<");
  auto second = std::make_unique<NullParser>("[");
  auto third = std::make_unique<NullParser>("x");
  md::InlineParser* p1 = first.get();
  md::InlineParser* p2 = second.get();
  md::InlineParser* p3 = third.get();
  m.addInlineParser(std::move(first), 199);
  m.addInlineParser(std::move(second), 199);
  m.addInlineParser(std::move(third), 350);

  struct Want {
    int priority;
    md::InlineParser* parser;
  };
  auto check = [&](unsigned char c, const std::vector<Want>& want) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c)));
    const auto& got = m.inlineEntries(c);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].priority, want[i].priority);
      EXPECT_EQ(got[i].parser, want[i].parser);
    }
  };
  check('[', {{199, p1}, {199, p2}, {md::kPriorityLink, nullptr}});
  check('<', {{199, p1}, {md::kPriorityAutolink, nullptr}, {md::kPriorityRawHtml, nullptr}});
  check('x', {{350, p3}});
  check('`', {{md::kPriorityCodeSpan, nullptr}});
  check('*', {{md::kPriorityEmphasis, nullptr}});
  check('!', {{md::kPriorityLink, nullptr}});
  check('a', {});
}

TEST(Markdown, EqualPriorityGoesAfterBuiltin) {
  md::Markdown m;
  auto p = std::make_unique<NullParser>("`");
  md::InlineParser* raw = p.get();
  m.addInlineParser(std::move(p), md::kPriorityCodeSpan);
  const auto& got = m.inlineEntries('`');
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].parser, nullptr);
  EXPECT_EQ(got[1].parser, raw);
}

TEST(Markdown, LowerPriorityRendererWins) {
  md::Markdown m;
  uint16_t a = m.registerKind("A");
  uint16_t b = m.registerKind("B");
  uint16_t c = m.registerKind("C");
  m.addNodeRenderer(std::make_unique<TagRenderer>(std::vector<uint16_t>{a, b}, "late"), 300);
  m.addNodeRenderer(std::make_unique<TagRenderer>(std::vector<uint16_t>{a}, "early"), 100);
  m.addNodeRenderer(std::make_unique<TagRenderer>(std::vector<uint16_t>{b}, "same"), 300);
  EXPECT_EQ(callRenderer(m, a), "early");
  EXPECT_EQ(callRenderer(m, b), "late");  // equal priority: the first stays
  EXPECT_EQ(callRenderer(m, c), "none");
}

}  // namespace
