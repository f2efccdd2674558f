// The CommonMark 0.31.2 examples through parse() and renderHtml(), with raw
// HTML passed through (as the examples expect) but the default destination
// handling (unsafe destinations blanked), which the tool uses.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "commonmark_examples.h"
#include "markdown/html.h"

namespace {

// Examples whose expected HTML our renderer does not give on purpose.
struct KnownDifference {
  int number;
  const char* reason;
};
// None at present: on the examples our destination escaping and the
// unsafe-destination rule give what the reference rendering gives.
const std::vector<KnownDifference> kKnownDifferences = {};

TEST(CommonMarkExamples, AllButTheKnownDifferencesPass) {
  const std::vector<CommonMarkExample> examples = loadCommonMarkExamples();
  ASSERT_EQ(examples.size(), 652u);

  std::map<int, std::string> known;
  for (const KnownDifference& k : kKnownDifferences) {
    known[k.number] = k.reason;
  }

  md::Markdown m;
  m.options.unsafeHtml = true;
  md::Doc doc;
  int passed = 0;
  std::set<int> failed;
  for (const CommonMarkExample& ex : examples) {
    m.parse(ex.markdown, doc);
    std::string html;
    Error err = md::renderHtml(m, doc, html);
    ASSERT_FALSE(err) << "example " << ex.number << ": " << err.message;
    // Compared byte for byte: the renderer writes the reference layout.
    if (html == ex.html) {
      ++passed;
      EXPECT_EQ(known.count(ex.number), 0u)
          << "example " << ex.number << " (" << ex.section
          << ") passes now; take it out of the known differences";
      continue;
    }
    failed.insert(ex.number);
    EXPECT_EQ(known.count(ex.number), 1u)
        << "example " << ex.number << " (" << ex.section << ")\n--- markdown\n"
        << ex.markdown << "--- expected\n"
        << ex.html << "--- got\n"
        << html;
  }
  std::cout << "CommonMark 0.31.2 examples: " << passed << " of " << examples.size()
            << " pass byte for byte, " << failed.size()
            << " differ, " << known.size() << " known differences\n";
}

}  // namespace
