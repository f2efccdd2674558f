// The CommonMark 0.31.2 examples, read from tests/data/commonmark_examples.txt
// (written by tools/gen_commonmark_examples.js).
#pragma once
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct CommonMarkExample {
  int number = 0;
  std::string section;
  std::string markdown;
  std::string html;
};

/// All examples in order, or an empty list when the data file cannot be read
/// or is malformed.
inline std::vector<CommonMarkExample> loadCommonMarkExamples() {
  std::ifstream in(NOTEINDEX_SOURCE_DIR "/tests/data/commonmark_examples.txt", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string data = ss.str();
  std::vector<CommonMarkExample> out;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t eol = data.find('\n', pos);
    if (eol == std::string::npos) return {};
    std::istringstream header(data.substr(pos, eol - pos));
    std::string word;
    CommonMarkExample ex;
    size_t sizes[3] = {0, 0, 0};
    if (!(header >> word >> ex.number >> sizes[0] >> sizes[1] >> sizes[2]) || word != "example") return {};
    pos = eol + 1;
    std::string* fields[3] = {&ex.section, &ex.markdown, &ex.html};
    for (int i = 0; i < 3; ++i) {
      if (pos + sizes[i] + 1 > data.size() || data[pos + sizes[i]] != '\n') return {};
      fields[i]->assign(data, pos, sizes[i]);
      pos += sizes[i] + 1;
    }
    out.push_back(std::move(ex));
  }
  return out;
}
