// Writes two notes whose keys are chosen to collide in the tool's tables, for
// bench/hostile.sh: one whose link targets all fall into one slot of the
// grouping table under its quick hash, and one whose reference labels all
// fall into one bucket of a standard unordered map under the library's fixed
// string hash. Both must index in about the time of ordinary keys.
//
// usage: collide LINKS_NOTE DEFINITIONS_NOTE
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "write.h"

namespace {

// `count` names of 15 lower-case letters and digits for which `hit` holds,
// searched on every core.
template <class Hit>
std::vector<std::string> search(size_t count, Hit hit) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::mutex m;
  std::vector<std::string> found;
  std::atomic<bool> done{false};
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  auto work = [&](unsigned t) {
    std::string k(15, 'a');
    for (uint64_t c = t; !done.load(std::memory_order_relaxed); c += threads) {
      uint64_t x = c;
      for (char& ch : k) {
        ch = kAlphabet[x % 36];
        x /= 36;
      }
      if (!hit(k)) continue;
      std::lock_guard<std::mutex> g(m);
      if (found.size() < count) found.push_back(k);
      if (found.size() == count) done = true;
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work, t);
  for (auto& th : pool) th.join();
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: collide LINKS_NOTE DEFINITIONS_NOTE\n");
    return 2;
  }
  // 30,000 targets and a source: the grouping table ends at 65,536 slots,
  // picked by the hash's bits 32 to 47.
  const size_t kLinks = 30000;
  const auto targets = search(kLinks, [](const std::string& k) {
    return (KeyTable::quickHash("/" + k) >> 32 & 0xFFFF) == 0x1234;
  });
  std::ofstream links(argv[1]);
  for (const auto& t : targets) links << "[x](" << t << ")\n";

  // The bucket count a map of that many labels ends with.
  const size_t kLabels = 20000;
  std::unordered_map<std::string, int> sized;
  for (size_t i = 0; i < kLabels; ++i) sized.emplace(std::to_string(i), 0);
  const size_t buckets = sized.bucket_count();
  const auto labels = search(kLabels, [&](const std::string& k) { return std::hash<std::string>()(k) % buckets == 7; });
  std::ofstream defs(argv[2]);
  for (const auto& l : labels) defs << "[" << l << "]: /u\n";
  for (const auto& l : labels) defs << "[x][" << l << "]\n";
  return links && defs ? 0 : 1;
}
