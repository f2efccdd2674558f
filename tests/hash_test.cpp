#include "hash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "write.h"

namespace {

// The published function's outputs for the key 00 01 .. 0f and the message
// 00 01 .. (n-1).
TEST(Hash, SipHashGivesThePublishedValues) {
  const HashKey key{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
  struct Case {
    size_t length;
    uint64_t want;
  };
  const Case cases[] = {
      {0, 0x726fdb47dd0e0e31ull},
      {1, 0x74f839c593dc67fdull},
      {2, 0x0d6c8009d9a94f5aull},
      {3, 0x85676696d7fb7e2dull},
      {15, 0xa129ca6149be45e5ull},
  };
  for (const Case& c : cases) {
    std::string msg;
    for (size_t i = 0; i < c.length; ++i) msg.push_back(static_cast<char>(i));
    EXPECT_EQ((sipHash<2, 4>(key, msg)), c.want) << "length " << c.length;
  }
}

TEST(Hash, KeyedHashDependsOnTheKeyAndEveryByte) {
  const HashKey a{1, 2}, b{1, 3};
  EXPECT_NE(keyedHash(a, "note"), keyedHash(b, "note"));
  std::set<uint64_t> seen;
  // Lengths across the word boundary, and texts that differ in one byte.
  std::string s;
  for (int n = 0; n < 40; ++n) {
    EXPECT_TRUE(seen.insert(keyedHash(a, s)).second) << "length " << n;
    for (size_t i = 0; i < s.size(); ++i) {
      std::string u = s;
      u[i] ^= 1;
      EXPECT_NE(keyedHash(a, u), keyedHash(a, s)) << "length " << n << ", byte " << i;
    }
    s.push_back(static_cast<char>('a' + n % 26));
  }
  EXPECT_EQ(&processHashKey(), &processHashKey());
}

// Keys found to fall into one slot of a new table under the quick hash.
std::vector<std::string> collidingKeys(size_t count) {
  std::vector<std::string> keys;
  const uint64_t want = KeyTable::quickHash("/seed") >> 32 & 1023;
  for (uint64_t n = 0; keys.size() < count; ++n) {
    std::string k = "/note-" + std::to_string(n);
    if ((KeyTable::quickHash(k) >> 32 & 1023) == want) keys.push_back(k);
  }
  return keys;
}

TEST(Hash, KeysMadeToCollideMoveTheTableToTheKeyedHash) {
  const std::vector<std::string> keys = collidingKeys(KeyTable::kLongRun + 50);
  KeyTable t;
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(t.find(keys[i], i), i) << keys[i];
    if (i < KeyTable::kLongRun) {
      EXPECT_FALSE(t.keyed()) << "after " << i + 1 << " keys";
    }
  }
  EXPECT_TRUE(t.keyed());
  // Every key keeps its group and its first reference, and repeats find them.
  ASSERT_EQ(t.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(t.find(keys[i], 999999), i) << keys[i];
    EXPECT_EQ(t.key(static_cast<uint32_t>(i)), keys[i]);
    EXPECT_EQ(t.ref(static_cast<uint32_t>(i)), i);
  }
  EXPECT_EQ(t.size(), keys.size());
}

TEST(Hash, OrdinaryKeysKeepTheQuickHash) {
  // Many keys as a vault has them, through several growths of the table.
  KeyTable t;
  for (uint32_t i = 0; i < 300000; ++i) {
    const std::string k = "/folder-" + std::to_string(i % 97) + "/note " + std::to_string(i);
    ASSERT_EQ(t.find(k, i), i);
  }
  EXPECT_FALSE(t.keyed());
}

}  // namespace
