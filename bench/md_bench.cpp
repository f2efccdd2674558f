// Engine throughput: parse() + readAnchors() (what the tool does per note) and
// parse() + renderHtml(), in MB/s on one core, beside the `cmark` command on
// the same bytes as the baseline.
//
// Usage: md_bench CMARK_INPUT_DIR FILE...
//   The files are one corpus. Ours runs them one by one (as the tool does) and
//   also as one concatenated document; cmark gets the concatenation as one
//   file (written to CMARK_INPUT_DIR), so that its process start-up is a small
//   part of its time. Every figure is the median of several runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "markdown/anchors.h"
#include "markdown/html.h"
#include "markdown/markdown.h"
#include "wikilink/extender.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

template <class F>
double median(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) t.push_back(f());
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

size_t sink = 0;  // keeps the work from being optimised away

double oursAnchors(const md::Markdown& m, const std::vector<std::string>& files) {
  md::Doc doc;
  md::AnchorList anchors;  // as the tool keeps it, from note to note
  auto t0 = Clock::now();
  for (const std::string& f : files) {
    m.parse(f, doc);
    anchors.clear();
    Error err = md::readAnchors(m, doc, anchors);
    if (err) std::fprintf(stderr, "readAnchors: %s\n", err.message.c_str());
    sink += anchors.size();
  }
  return seconds(t0, Clock::now());
}

double oursHtml(const md::Markdown& m, const std::vector<std::string>& files) {
  md::Doc doc;
  std::string html;
  auto t0 = Clock::now();
  for (const std::string& f : files) {
    m.parse(f, doc);
    html.clear();
    Error err = md::renderHtml(m, doc, html);
    if (err) std::fprintf(stderr, "renderHtml: %s\n", err.message.c_str());
    sink += html.size();
  }
  return seconds(t0, Clock::now());
}

double cmark(const std::string& path) {
  std::string cmd = "cmark '" + path + "' > /dev/null";
  auto t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "cmark failed on %s\n", path.c_str());
    std::exit(1);
  }
  return seconds(t0, Clock::now());
}

void report(const char* name, double bytes, double secs, double baseline) {
  double mbs = bytes / secs / 1e6;
  std::printf("  %-34s %9.1f MB/s", name, mbs);
  if (baseline > 0) std::printf("   %5.2fx cmark", mbs / baseline);
  std::printf("\n");
  std::fflush(stdout);
}

// Runs one corpus: `files` separately and concatenated.
void corpus(const char* title, const std::vector<std::string>& files, const std::string& dir,
            const std::string& tag) {
  std::string all;
  for (const std::string& f : files) {
    all += f;
    if (!all.empty() && all.back() != '\n') all += '\n';
  }
  std::string path = dir + "/" + tag + ".md";
  std::ofstream(path, std::ios::binary) << all;
  const double bytes = static_cast<double>(all.size());
  // Enough repetitions that a run takes a good fraction of a second.
  const int reps = std::max(1, static_cast<int>(40e6 / std::max(bytes, 1.0)));
  std::vector<std::string> one{all};

  // The converter as the tool builds it.
  md::Markdown m;
  wikilink::Extender ext;
  ext.Extend(m);
  std::printf("%s: %zu file(s), %.2f MB, %d repetition(s) per run\n", title, files.size(),
              bytes / 1e6, reps);
  double base = median(5, [&] { return cmark(path); });
  double baseMbs = bytes / base / 1e6;
  report("cmark (concatenated, HTML)", bytes, base, 0);
  report("ours parse+anchors (concatenated)", bytes * reps,
         median(5, [&] {
           double s = 0;
           for (int i = 0; i < reps; ++i) s += oursAnchors(m, one);
           return s;
         }),
         baseMbs);
  report("ours parse+HTML (concatenated)", bytes * reps,
         median(5, [&] {
           double s = 0;
           for (int i = 0; i < reps; ++i) s += oursHtml(m, one);
           return s;
         }),
         baseMbs);
  if (files.size() > 1) {
    report("ours parse+anchors (per file)", bytes * reps,
           median(5, [&] {
             double s = 0;
             for (int i = 0; i < reps; ++i) s += oursAnchors(m, files);
             return s;
           }),
           baseMbs);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: md_bench CMARK_INPUT_DIR SPEC_TXT [NOTE...]\n");
    return 2;
  }
  std::string dir = argv[1];
  std::string spec = readFile(argv[2]);
  // CommonMark's spec.txt alone is small next to cmark's start-up; twenty copies of it.
  std::vector<std::string> specCopies(20, spec);
  corpus("CommonMark spec.txt x20", specCopies, dir, "spec");
  std::vector<std::string> notes;
  for (int i = 3; i < argc; ++i) notes.push_back(readFile(argv[i]));
  if (!notes.empty()) corpus("generated notes", notes, dir, "notes");
  std::printf("(checksum %zu)\n", sink);
  return 0;
}
