#include "paths.h"

std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  std::string out;
  out.reserve(p.size());
  if (rooted) out.push_back('/');
  // `floor` is where ".." may no longer back up: past the leading "/", or
  // past the ".." elements a relative path starts with.
  size_t floor = out.size();
  size_t i = 0;
  const size_t n = p.size();
  while (i < n) {
    if (p[i] == '/') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && p[j] != '/') ++j;
    std::string_view elem = p.substr(i, j - i);
    i = j;
    if (elem == ".") continue;
    if (elem == "..") {
      if (out.size() > floor) {
        size_t cut = out.rfind('/');
        if (cut == std::string::npos || cut < floor) cut = floor;
        out.resize(cut);
        // A rooted path keeps its "/" even when its last element goes.
        if (rooted && out.empty()) out.push_back('/');
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        floor = out.size();
      }
      continue;
    }
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(elem);
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  // An empty folder adds nothing, so the name stays relative.
  if (dir.empty()) return cleanPath(name);
  std::string s;
  s.reserve(dir.size() + 1 + name.size());
  s.append(dir);
  s.push_back('/');
  s.append(name);
  return cleanPath(s);
}
