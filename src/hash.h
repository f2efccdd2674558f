// Hashes for tables whose keys come from the notes. A note can hold any keys
// its writer likes; with a hash anyone can compute, they could be chosen to
// land in one place of a table and make every lookup walk all of them. The
// keyed hash here takes a secret drawn once per process, so no note can be
// written against it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

/// The secret of a keyed hash.
struct HashKey {
  uint64_t k0 = 0, k1 = 0;
};

/// This process's secret, drawn on first use and the same afterwards.
const HashKey& processHashKey();

/// SipHash with `C` compression and `D` finalization rounds of `s` under
/// `key` (instantiated for 1-3, the one tables use, and 2-4).
template <int C, int D>
uint64_t sipHash(const HashKey& key, std::string_view s);

/// The keyed hash tables use.
inline uint64_t keyedHash(const HashKey& key, std::string_view s) { return sipHash<1, 3>(key, s); }

/// A hasher for standard unordered containers keyed by text from the notes.
struct KeyedHasher {
  HashKey key = processHashKey();
  size_t operator()(std::string_view s) const noexcept { return keyedHash(key, s); }
};

/// Tables keyed by text from the notes.
template <class V>
using TextMap = std::unordered_map<std::string, V, KeyedHasher>;
using TextSet = std::unordered_set<std::string, KeyedHasher>;
