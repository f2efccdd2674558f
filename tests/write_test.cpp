#include "write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "json.h"
#include "platform.h"

namespace {

const char* const kOneLinkDocument =
    "{\n"
    "  \"index\": {\n"
    "    \"links\": {\n"
    "      \"/a\": [\n"
    "        {\n"
    "          \"source\": \"/a\",\n"
    "          \"target\": \"/b\",\n"
    "          \"text\": \"B\"\n"
    "        }\n"
    "      ]\n"
    "    },\n"
    "    \"backlinks\": {\n"
    "      \"/b\": [\n"
    "        {\n"
    "          \"source\": \"/a\",\n"
    "          \"target\": \"/b\",\n"
    "          \"text\": \"B\"\n"
    "        }\n"
    "      ]\n"
    "    }\n"
    "  },\n"
    "  \"links\": [\n"
    "    {\n"
    "      \"source\": \"/a\",\n"
    "      \"target\": \"/b\",\n"
    "      \"text\": \"B\"\n"
    "    }\n"
    "  ]\n"
    "}";

const char* const kEmptyDocument =
    "{\n"
    "  \"index\": {\n"
    "    \"links\": {},\n"
    "    \"backlinks\": {}\n"
    "  },\n"
    "  \"links\": null\n"
    "}";

// A grouping as its keys, each with the positions of its links in the list
// the groups were made from.
using Groups = std::vector<std::pair<std::string, std::vector<uint32_t>>>;

std::vector<uint32_t> firstPositions(const LinkList& list) {
  std::vector<uint32_t> first;
  uint32_t at = 0;
  for (const LinkBlock& b : list.blocks) {
    first.push_back(at);
    at += static_cast<uint32_t>(b.entries.size());
  }
  return first;
}

Groups bySource(const LinkList& list, const Index& idx) {
  const std::vector<uint32_t> first = firstPositions(list);
  Groups out;
  for (const Index::Group& g : idx.Links) {
    std::vector<uint32_t> pos;
    for (uint32_t m = g.first; m < g.first + g.count; ++m) {
      const uint32_t b = idx.sourceMembers[m];
      for (uint32_t e = 0; e < list.blocks[b].entries.size(); ++e) pos.push_back(first[b] + e);
    }
    out.emplace_back(std::string(g.key), pos);
  }
  return out;
}

Groups byTarget(const LinkList& list, const Index& idx) {
  const std::vector<uint32_t> first = firstPositions(list);
  Groups out;
  for (const Index::Group& g : idx.Backlinks) {
    std::vector<uint32_t> pos;
    for (uint32_t m = g.first; m < g.first + g.count; ++m) {
      pos.push_back(first[idx.targetMembers[m].block] + idx.targetMembers[m].entry);
    }
    out.emplace_back(std::string(g.key), pos);
  }
  return out;
}

std::vector<std::string> keys(const Groups& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) out.push_back(g.first);
  return out;
}

TEST(Write, IndexGroupsInListOrder) {
  const LinkList links = toLinkList(std::vector<Link>{
      {"/a", "/b", "1"}, {"/c", "/b", "2"}, {"/a", "/d", "3"}, {"/a", "/b", "1"},
  });
  for (size_t threads : {1, 2}) {
    const Index idx = index(links, threads);
    EXPECT_EQ(bySource(links, idx), (Groups{{"/a", {0, 2, 3}}, {"/c", {1}}}));
    EXPECT_EQ(byTarget(links, idx), (Groups{{"/b", {0, 1, 3}}, {"/d", {2}}}));
  }
}

TEST(Write, KeysInByteOrder) {
  // "\xC3\xA9" (é) is above every ASCII byte only when bytes compare unsigned.
  const LinkList links = toLinkList(std::vector<Link>{
      {"/a-b", "/\xC3\xA9", ""}, {"/a", "/z", ""}, {"/B", "/Z", ""}, {"/", "/a", ""},
  });
  const Index idx = index(links);
  EXPECT_EQ(keys(bySource(links, idx)), (std::vector<std::string>{"/", "/B", "/a", "/a-b"}));
  EXPECT_EQ(keys(byTarget(links, idx)), (std::vector<std::string>{"/Z", "/a", "/z", "/\xC3\xA9"}));
}

TEST(Write, KeysThatNeedEscapingGroupAsTheyAre) {
  // Keys compare and group as their own bytes, not as the literals written:
  // "\\" sorts after "<" although its literal "\\\\" sorts before "\u003c",
  // and two bytes that both write as \ufffd stay two groups.
  const LinkList links = toLinkList(std::vector<Link>{
      {"/s", "/\\", ""}, {"/s", "/<", ""}, {"/s", "/\xff", ""}, {"/s", "/\xfe", ""}, {"/s", "/<", ""},
  });
  const Index idx = index(links);
  EXPECT_EQ(byTarget(links, idx), (Groups{{"/<", {1, 4}}, {"/\\", {0}}, {"/\xfe", {3}}, {"/\xff", {2}}}));
}

// Groups found while the list grows (its blocks, short texts held inside
// them, move as it does) give the index that grouping the whole list gives.
TEST(Write, GroupsFoundWhileTheListGrows) {
  LinkList list;
  LinkGroups groups;
  std::vector<Link> all;
  for (int note = 0; note < 300; ++note) {
    LinkList one;
    const std::string source = "/s" + std::to_string(note % 7);
    for (int l = 0; l <= note % 4; ++l) {
      const std::string target = l == 3 ? "/t<" + std::to_string(note % 5) : "/t" + std::to_string((note + l) % 11);
      appendLink(one, source, target, "x");
      all.push_back({source, target, "x"});
    }
    appendList(list, std::move(one));
    if (note % 3 == 0) addGroups(groups, list);
  }
  const LinkList whole = toLinkList(all);
  for (size_t threads : {1, 2}) {
    const Index a = index(list, groups, threads);
    const Index b = index(whole, threads);
    EXPECT_EQ(bySource(list, a), bySource(whole, b));
    EXPECT_EQ(byTarget(list, a), byTarget(whole, b));
  }
  EXPECT_EQ(linkIndexJson(list), linkIndexJson(all));
}

// A staged block reaches the list whole, whether it is copied (and the
// stage keeps its room) or, past a megabyte, moved (and the stage is empty).
TEST(Write, StagedBlocksReachTheList) {
  for (size_t links : {size_t{3}, size_t{200000}}) {
    LinkBlock staged;
    LinkList list;
    std::vector<Link> all;
    for (int note = 0; note < 2; ++note) {
      const std::string source = "/note " + std::to_string(note);
      stageBlock(staged, source);
      for (size_t l = 0; l < links; ++l) {
        const std::string target = "/t\"" + std::to_string(l % 13);
        appendEntry(staged, target, "text " + std::to_string(l));
        all.push_back({source, target, "text " + std::to_string(l)});
      }
      appendStaged(list, staged);
      if (links > 1000) {
        EXPECT_TRUE(staged.entries.empty());
        EXPECT_EQ(staged.bytes.capacity(), std::string().capacity());
      } else {
        EXPECT_EQ(staged.entries.size(), links);
      }
    }
    ASSERT_EQ(list.blocks.size(), 2u);
    EXPECT_EQ(list.count, 2 * links);
    EXPECT_EQ(linkIndexJson(list), linkIndexJson(all)) << links;
  }
}

// The room reserved for linkIndex.json during the walk never goes past its
// text, so none has to be given back at the commit, yet covers most of it;
// once the links are grouped, the size is counted exactly: escaped keys, one
// link per group and long groups alike.
TEST(Write, LinkIndexEstimateIsALowerBoundAndTheSizeExact) {
  struct Case {
    const char* name;
    std::vector<Link> links;
  };
  std::vector<Case> cases;
  cases.push_back({"one link", {{"/a", "/b", "B"}}});
  Case unique{"a group for every link", {}};
  for (int i = 0; i < 2000; ++i) unique.links.push_back({"/s" + std::to_string(i), "/t" + std::to_string(i), "x"});
  cases.push_back(unique);
  Case shared{"long groups", {}};
  for (int i = 0; i < 2000; ++i) shared.links.push_back({"/s" + std::to_string(i % 3), "/t" + std::to_string(i % 5), "some text"});
  cases.push_back(shared);
  Case escaped{"keys that need escaping", {}};
  for (int i = 0; i < 500; ++i) {
    escaped.links.push_back({"/\"s\"<" + std::to_string(i % 7), "/t\\" + std::to_string(i) + "\n", "<b>\t&amp;"});
  }
  cases.push_back(escaped);
  // A target too long for the grouping to note where its literal lies.
  cases.push_back({"a very long target", {{"/a", "/" + std::string(70000, 'x'), "x"}, {"/b", "/c", "y"}}});
  for (const Case& c : cases) {
    const LinkList list = toLinkList(c.links);
    const size_t text = linkIndexJson(list).size();
    const size_t estimate = linkIndexEstimate(list);
    EXPECT_LE(estimate, text) << c.name;
    EXPECT_GE(estimate, text / 2) << c.name;
    EXPECT_EQ(linkIndexSize(list), text) << c.name;
  }
  EXPECT_EQ(linkIndexSize(toLinkList(std::nullopt)), linkIndexJson(std::nullopt).size());
  const LinkList none = toLinkList(std::vector<Link>{});
  EXPECT_EQ(linkIndexSize(none), linkIndexJson(none).size());
}

TEST(Write, LinkIndexDocuments) {
  EXPECT_EQ(linkIndexJson(std::nullopt), kEmptyDocument);
  EXPECT_EQ(linkIndexJson(std::vector<Link>{{"/a", "/b", "B"}}), kOneLinkDocument);
}

TEST(Write, SameLinkTwiceIsWrittenTwice) {
  std::string text = linkIndexJson(std::vector<Link>{{"/a", "/b", "B"}, {"/a", "/b", "B"}});
  size_t count = 0;
  for (size_t at = text.find("\"text\": \"B\""); at != std::string::npos;
       at = text.find("\"text\": \"B\"", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 6u);
}

TEST(Write, LinkTextEscapes) {
  std::string text = linkIndexJson(std::vector<Link>{{"/a", "/b", "<b>\tx"}});
  EXPECT_NE(text.find("\"text\": \"\\u003cb\\u003e\\tx\""), std::string::npos) << text;
  EXPECT_EQ(text.find('<'), std::string::npos);
  EXPECT_EQ(text.find('\t'), std::string::npos);
}

TEST(Write, ContentIndexDocuments) {
  Result<std::string> empty = contentIndexJson(ContentIndex{});
  ASSERT_FALSE(empty.err);
  EXPECT_EQ(empty.value, "{}");

  ContentIndex ci;
  ci["/b"] = Content{"B \"title\"", "line\nnext", Timestamp{1614834367, 500000000, 3600}, {}};
  ci["/a"] = Content{"A", "", Timestamp{0, 0, 0}, {}};
  Result<std::string> got = contentIndexJson(ci);
  ASSERT_FALSE(got.err) << got.err.message;
  EXPECT_EQ(got.value,
            "{\n"
            "  \"/a\": {\n"
            "    \"title\": \"A\",\n"
            "    \"content\": \"\",\n"
            "    \"lastmodified\": \"1970-01-01T00:00:00Z\",\n"
            "    \"tags\": null\n"
            "  },\n"
            "  \"/b\": {\n"
            "    \"title\": \"B \\\"title\\\"\",\n"
            "    \"content\": \"line\\nnext\",\n"
            "    \"lastmodified\": \"2021-03-04T06:06:07.5+01:00\",\n"
            "    \"tags\": null\n"
            "  }\n"
            "}");
}

TEST(Write, ContentIndexYearOutOfRange) {
  ContentIndex ci;
  ci["/a"] = Content{"A", "", Timestamp{253402300800, 0, 0}, {}};
  Result<std::string> got = contentIndexJson(ci);
  ASSERT_TRUE(got.err);
  EXPECT_NE(got.err.message.find("10000-01-01T00:00:00Z"), std::string::npos) << got.err.message;
  EXPECT_NE(got.err.message.find("[0,9999]"), std::string::npos) << got.err.message;
}


// A worker makes its records one after another in one buffer: each record
// is that note's alone, whether the one before it was longer or shorter, and
// whether its escapes outgrow the room first set aside or not.
TEST(Write, ContentRecordsShareTheirBufferWithoutMixing) {
  const std::string escapes(30000, '<');  // six bytes each once escaped
  const std::string plain(50000, 'p');
  const struct {
    const char* key;
    std::string title, body;
  } notes[] = {
      {"/big-escapes", "T", escapes},
      {"/short", "S", "x"},
      {"/plain", "P \"q\"", plain},
      {"/empty", "", ""},
      {"/mixed", "M", "a\nb\t\"c\"\\d" + escapes.substr(0, 100)},
  };
  std::string scratch;
  for (const auto& n : notes) {
    const Timestamp t{1614834367, 500000000, 3600};
    ContentRecord shared = contentRecord(n.key, n.title, n.body, t, nullptr, scratch);
    ContentRecord fresh = contentRecord(n.key, Content{n.title, n.body, t, std::nullopt});
    ASSERT_FALSE(shared.err) << n.key;
    EXPECT_EQ(shared.key, n.key);
    EXPECT_EQ(shared.json, fresh.json) << n.key;
    EXPECT_EQ(shared.json.find("\"/"), 0u) << n.key;
    EXPECT_EQ(shared.json.size(), shared.json.rfind("\n  }") + 4) << n.key;
  }
  // A record through the shared buffer reads as the whole document does.
  ContentIndex ci;
  ci["/a"] = Content{"A", escapes.substr(0, 3), Timestamp{0, 0, 0}, {}};
  ContentRecord r = contentRecord("/a", "A", escapes.substr(0, 3), Timestamp{0, 0, 0}, nullptr, scratch);
  EXPECT_EQ(contentIndexJson(ci).value, "{\n  " + r.json + "\n}");
  EXPECT_NE(r.json.find("\"\\u003c\\u003c\\u003c\""), std::string::npos) << r.json;
}
class WriteFiles : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/noteindex-write-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string read(const std::string& name) { return platform::readFile(dir_ + "/" + name).value; }
  bool exists(const std::string& name) { return !platform::lstatPath(dir_ + "/" + name).err; }
  size_t entries() { return platform::readDir(dir_).value.size(); }

  std::string dir_;
  const std::vector<Link> one_ = {{"/a", "/b", "B"}};
};

TEST_F(WriteFiles, WritesBothFilesByteForByte) {
  ContentIndex ci;
  ci["/a"] = Content{"A", "body", Timestamp{0, 0, 0}, {}};
  ASSERT_FALSE(write(one_, ci, true, dir_));
  EXPECT_EQ(read("linkIndex.json"), kOneLinkDocument);
  Result<std::string> want = contentIndexJson(ci);
  EXPECT_EQ(read("contentIndex.json"), want.value);
  EXPECT_EQ(entries(), 2u);
}

// Room reserved while the notes are collected changes nothing of the files:
// they read as those written without it, nothing past their text stays
// allocated, and nothing shows in the folder before they are written.
TEST_F(WriteFiles, RoomReservedWhileCollecting) {
  LinkList links;
  std::vector<ContentRecord> records;
  IndexRoom room(dir_);
  const std::string text(120, 't');
  const std::string body(40000, 'b');
  // Enough for the reserving thread to start several times over.
  for (int note = 0; note < 300; ++note) {
    LinkList kept;
    const std::string source = "/s" + std::to_string(note);
    for (int i = 0; i < 100; ++i) appendLink(kept, source, "/t" + std::to_string((note * 7 + i) % 501), text);
    records.push_back(contentRecord(source, Content{"T", body + source, Timestamp{note, 0, 0}, std::nullopt}));
    room.addNote(kept);
    appendList(links, std::move(kept));
  }
  EXPECT_EQ(entries(), 0u);
  ASSERT_FALSE(write(links, LinkGroups{}, records, true, dir_, 4, &room));

  const std::string plain = dir_ + "/plain";
  ASSERT_EQ(mkdir(plain.c_str(), 0755), 0);
  ASSERT_FALSE(write(links, LinkGroups{}, records, true, plain, 4));
  for (const char* name : {"linkIndex.json", "contentIndex.json"}) {
    EXPECT_EQ(read(name), platform::readFile(plain + "/" + name).value) << name;
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/" + name).c_str(), &st), 0);
    EXPECT_LT(static_cast<long long>(st.st_blocks) * 512, static_cast<long long>(st.st_size) + 65536) << name;
  }
  EXPECT_EQ(entries(), 3u);

  // Room dropped unused leaves the folder as it was.
  {
    IndexRoom unused(plain);
    LinkList kept;
    for (int i = 0; i < 40000; ++i) appendLink(kept, "/s", "/t" + std::to_string(i), text);
    unused.addNote(kept);
  }
  EXPECT_EQ(platform::readDir(plain).value.size(), 2u);
}

TEST_F(WriteFiles, EmptyRunWithIndex) {
  ASSERT_FALSE(write(std::nullopt, {}, true, dir_));
  EXPECT_EQ(read("linkIndex.json"), kEmptyDocument);
  EXPECT_EQ(read("contentIndex.json"), "{}");
}

TEST_F(WriteFiles, WithoutIndexOldContentIndexStays) {
  ASSERT_FALSE(platform::writeFileAtomic(dir_ + "/contentIndex.json", "old"));
  ASSERT_FALSE(write(one_, {}, false, dir_));
  EXPECT_EQ(read("contentIndex.json"), "old");
  EXPECT_EQ(read("linkIndex.json"), kOneLinkDocument);

  std::string fresh = dir_ + "/fresh";
  ASSERT_EQ(mkdir(fresh.c_str(), 0755), 0);
  ASSERT_FALSE(write(one_, {}, false, fresh));
  EXPECT_FALSE(exists("fresh/contentIndex.json"));
}

TEST_F(WriteFiles, LongerOldFileLeavesNoBytes) {
  ASSERT_FALSE(platform::writeFileAtomic(dir_ + "/linkIndex.json", std::string(10000, 'x')));
  ASSERT_FALSE(write(std::nullopt, {}, false, dir_));
  EXPECT_EQ(read("linkIndex.json"), kEmptyDocument);
}

TEST_F(WriteFiles, OutputFolderSpellings) {
  ASSERT_FALSE(write(one_, {}, false, dir_ + "/"));
  EXPECT_EQ(read("linkIndex.json"), kOneLinkDocument);
  ASSERT_FALSE(write(std::nullopt, {}, false, dir_ + "//./"));
  EXPECT_EQ(read("linkIndex.json"), kEmptyDocument);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(WriteFiles, MissingFolder) {
  std::string out = dir_ + "/missing";
  Error e = write(one_, {}, true, out);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message, "open " + out + "/linkIndex.json: no such file or directory");
  EXPECT_FALSE(exists("missing"));
}

// On more than one thread the content index is prepared while the link
// index is written; what a failure leaves behind must be the same.
TEST_F(WriteFiles, IndexFileIsAFolder) {
  ASSERT_EQ(mkdir((dir_ + "/linkIndex.json").c_str(), 0755), 0);
  ContentIndex ci;
  ci["/a"] = Content{"A", "body", Timestamp{0, 0, 0}, {}};
  for (size_t threads : {1, 4}) {
    Error e = write(one_, ci, true, dir_, threads);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message, "open " + dir_ + "/linkIndex.json: is a directory");
    // The content index is not put in place after the link index failed.
    EXPECT_FALSE(exists("contentIndex.json"));
    EXPECT_EQ(entries(), 1u) << threads;
  }
}

TEST_F(WriteFiles, BadTimeLeavesContentIndexUntouched) {
  ContentIndex ci;
  ci["/a"] = Content{"A", "", Timestamp{-62167219201, 0, 0}, {}};
  for (size_t threads : {1, 4}) {
    ASSERT_FALSE(platform::writeFileAtomic(dir_ + "/contentIndex.json", "old"));
    ASSERT_FALSE(platform::writeFileAtomic(dir_ + "/linkIndex.json", "old"));
    Error e = write(one_, ci, true, dir_, threads);
    ASSERT_TRUE(e);
    EXPECT_NE(e.message.find("[0,9999]"), std::string::npos) << e.message;
    EXPECT_EQ(read("linkIndex.json"), kOneLinkDocument);
    EXPECT_EQ(read("contentIndex.json"), "old");
    EXPECT_EQ(entries(), 2u) << threads;
  }
}

// The text fails before the file is opened, so a bad time is what is
// reported even where contentIndex.json could not be opened either.
TEST_F(WriteFiles, BadTimeIsReportedBeforeTheFileIsTried) {
  ASSERT_EQ(mkdir((dir_ + "/contentIndex.json").c_str(), 0755), 0);
  ContentIndex ci;
  ci["/a"] = Content{"A", "", Timestamp{253402300800, 0, 0}, {}};
  for (size_t threads : {1, 4}) {
    Error e = write(one_, ci, true, dir_, threads);
    ASSERT_TRUE(e);
    EXPECT_NE(e.message.find("10000-01-01T00:00:00Z"), std::string::npos) << e.message;
    EXPECT_EQ(read("linkIndex.json"), kOneLinkDocument);
    EXPECT_EQ(entries(), 2u) << threads;
  }
}

TEST_F(WriteFiles, BothFilesFailingReportsTheLinkIndex) {
  ASSERT_EQ(mkdir((dir_ + "/linkIndex.json").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ + "/contentIndex.json").c_str(), 0755), 0);
  for (size_t threads : {1, 4}) {
    Error e = write(one_, {}, true, dir_, threads);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message, "open " + dir_ + "/linkIndex.json: is a directory");
  }
  // With the link index in place, the content index's own failure shows.
  ASSERT_EQ(rmdir((dir_ + "/linkIndex.json").c_str()), 0);
  for (size_t threads : {1, 4}) {
    Error e = write(one_, {}, true, dir_, threads);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message, "open " + dir_ + "/contentIndex.json: is a directory");
    EXPECT_EQ(read("linkIndex.json"), kOneLinkDocument);
    EXPECT_EQ(entries(), 2u) << threads;
  }
}

}  // namespace

namespace {

// The link index is laid out by hand for speed; the general JSON writer
// must give the very same text for any list.
std::string viaWriter(const std::vector<Link>& links) {
  std::map<std::string, std::vector<Link>> bySource, byTarget;
  for (const Link& l : links) {
    byTarget[l.Target].push_back(l);
    bySource[l.Source].push_back(l);
  }
  json::Writer w;
  auto link = [&](const Link& l) {
    w.beginObject();
    w.key("source");
    w.string(l.Source);
    w.key("target");
    w.string(l.Target);
    w.key("text");
    w.string(l.Text);
    w.endObject();
  };
  auto groups = [&](const std::map<std::string, std::vector<Link>>& g) {
    w.beginObject();
    for (const auto& [k, list] : g) {
      w.key(k);
      w.beginArray();
      for (const Link& l : list) link(l);
      w.endArray();
    }
    w.endObject();
  };
  w.beginObject();
  w.key("index");
  w.beginObject();
  w.key("links");
  groups(bySource);
  w.key("backlinks");
  groups(byTarget);
  w.endObject();
  w.key("links");
  w.beginArray();
  for (const Link& l : links) link(l);
  w.endArray();
  w.endObject();
  return w.take();
}

TEST(Write, LinkIndexLayoutMatchesTheGeneralWriter) {
  const char* texts[] = {"/a", "/B", "/a-b", "/\xC3\xA9", "<&>", "x\"y\\z", "\t\n", "\xff", "", "/a"};
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % 10;
  };
  for (int round = 0; round < 50; ++round) {
    std::vector<Link> links;
    for (int i = 0; i < round; ++i) links.push_back({texts[next()], texts[next()], texts[next()]});
    if (links.empty()) continue;
    EXPECT_EQ(linkIndexJson(links), viaWriter(links)) << "round " << round;
  }
}

// Enough distinct keys, out of order, that they are sorted on several threads.
TEST(Write, ManyKeysSortedOnThreads) {
  std::vector<Link> links;
  uint32_t seed = 7;
  for (int i = 0; i < 40000; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Keys share long beginnings, so that order is often settled late.
    const std::string n = std::to_string(seed >> 8);
    links.push_back({"/shared/prefix/" + n, "/t/" + n.substr(0, 3), n});
  }
  const std::string one = linkIndexJson(links, 1);
  EXPECT_EQ(one, viaWriter(links));
  EXPECT_EQ(linkIndexJson(links, 7), one);
}

// Links whose target or text literal is longer than an index member notes
// are looked up in their blocks; they must come out like any other.
TEST(Write, VeryLongLiteralsInBacklinks) {
  const std::string longText(70000, 'a');
  const std::string longTarget = "/" + std::string(66000, 'b');
  const std::string escapes(11000, '\x01');  // six bytes each as a literal
  const std::vector<Link> links = {
      {"/s", "/t", "short"},   {"/s", longTarget, "x"}, {"/r", "/t", longText},
      {"/r", "/t", escapes},   {"/q", "/t", "y"},       {"/q", longTarget, longText},
  };
  for (size_t threads : {1, 3}) EXPECT_EQ(linkIndexJson(links, threads), viaWriter(links)) << threads;
}

TEST(Write, TextDoesNotDependOnThreads) {
  std::vector<Link> links;
  ContentIndex ci;
  for (int i = 0; i < 20000; ++i) {
    std::string n = std::to_string(i * 7919 % 1000);
    links.push_back({"/s" + n, "/t" + std::to_string(i % 37), "x<" + n});
    if (i % 10 == 0) ci["/k" + n] = Content{"T" + n, "body & " + n, Timestamp{i, i, 3600}, std::nullopt};
  }
  const std::string one = linkIndexJson(links, 1);
  EXPECT_EQ(one, viaWriter(links));
  EXPECT_EQ(linkIndexJson(links, 7), one);
  Result<std::string> a = contentIndexJson(ci, 1);
  Result<std::string> b = contentIndexJson(ci, 5);
  ASSERT_FALSE(a.err);
  EXPECT_EQ(a.value, b.value);
  ci["/zzz"].LastModified = Timestamp{400000000000, 0, 0};  // year 14645
  EXPECT_TRUE(contentIndexJson(ci, 5).err);
}

}  // namespace
