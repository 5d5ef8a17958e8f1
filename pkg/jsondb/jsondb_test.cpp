#include "pkg/jsondb/jsondb.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "lib/base/crash.hpp"
#include "lib/files/path.hpp"
#include "lib/sys/process_limit.hpp"
#include "lib/sys/random.hpp"

namespace jsondb {
namespace {

namespace fs = std::filesystem;

// One record as the file holds it.
std::string Rec(std::string_view full_key, std::string_view value) {
  std::string out;
  auto be = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
  };
  be(static_cast<uint32_t>(full_key.size()));
  be(static_cast<uint32_t>(value.size()));
  out += full_key;
  out += value;
  return out;
}

std::string Header(uint32_t k, uint32_t v) {
  std::string out;
  for (uint32_t x : {k, v}) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(x >> shift));
  }
  return out;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = sys::RandomBytes(6);
    ASSERT_TRUE(r);
    std::string name = "jsondb_test_";
    for (unsigned char c : *r) name += "0123456789abcdef"[c >> 4], name += "0123456789abcdef"[c & 15];
    dir_ = files::Utf8(fs::temp_directory_path() / name);
    fs::create_directories(files::Path(dir_));
    path_ = dir_ + "/store.jdb";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(files::Path(dir_), ec);
  }

  void WriteFile(std::string_view bytes) {
    std::ofstream out(files::Path(path_), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string ReadFile() {
    std::ifstream in(files::Path(path_), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::unique_ptr<RWDatabase> OpenRW() {
    auto db = Open(path_);
    EXPECT_TRUE(db) << db.error().message();
    return db ? std::move(*db) : nullptr;
  }
  std::unique_ptr<Database> OpenRO() {
    auto db = OpenReadOnly(path_);
    EXPECT_TRUE(db) << db.error().message();
    return db ? std::move(*db) : nullptr;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(StoreTest, EmptyAndMissingFiles) {
  EXPECT_FALSE(OpenReadOnly(path_));  // missing: read-only does not create
  auto rw = OpenRW();                 // read-write creates it
  ASSERT_TRUE(rw);
  EXPECT_EQ(rw->Stats(), std::make_pair(0u, 0u));
  EXPECT_TRUE(rw->Keys("TR", "*").empty());
  EXPECT_TRUE(base::Is(rw->GetRaw("TR", "x").error(), KeyNotFound));
  EXPECT_FALSE(rw->Close());
  auto ro = OpenRO();
  ASSERT_TRUE(ro);
  EXPECT_EQ(ro->Stats(), std::make_pair(0u, 0u));
  EXPECT_TRUE(fs::exists(files::Path(path_)));
}

TEST_F(StoreTest, NewFilesAreNotWritableByOthers) {
  if (files::kNativeStyle == files::Style::kWindows) GTEST_SKIP() << "no POSIX modes";
  ASSERT_TRUE(OpenRW());
  auto perms = fs::status(files::Path(path_)).permissions();
  EXPECT_EQ(perms & fs::perms::others_write, fs::perms::none);
  EXPECT_EQ(perms & fs::perms::owner_exec, fs::perms::none);
}

// Where the last of two records ends decides what the open makes of it.
TEST_F(StoreTest, TruncationAtEachPlace) {
  const std::string first = Rec("TR|a", "1");
  const std::string second = Rec("TR|b", "\"bee\"");  // header 8, key 4, value 5
  struct Case {
    const char* name;
    size_t keep;            // bytes of the second record kept
    const char* open_error; // empty: the open succeeds
    bool b_found;
    const char* get_error;  // error of Get("b") after a successful open
  } cases[] = {
      {"whole", second.size(), "", true, ""},
      {"inside header", 3, "jsondb: invalid header size. Expected 8 got 3 bytes", false, ""},
      {"right after header", 8, "", false, "Key not found"},
      {"inside key", 10, "jsondb: invalid key size. Expected 4 got 2 bytes", false, ""},
      {"inside value", 14, "", true, "jsondb: expected 5 bytes got 2, pos 25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(first + second.substr(0, c.keep));
    auto db = OpenReadOnly(path_);
    if (*c.open_error) {
      ASSERT_FALSE(db);
      EXPECT_EQ(db.error().message(), c.open_error);
      continue;
    }
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_EQ((*db)->GetRaw("TR", "a").value_or("?"), "1");
    auto b = (*db)->GetRaw("TR", "b");
    if (*c.get_error) {
      ASSERT_FALSE(b);
      EXPECT_EQ(b.error().message(), c.get_error);
    } else {
      EXPECT_EQ(b.value_or("?"), "\"bee\"");
    }
  }
}

// A write that did not finish leaves a cut last record, cut anywhere: in
// its header, right after it, in its key or in its value. A read-write open
// drops it, so that a crash never leaves a store that cannot be opened, and
// the next records are found again after reopening.
TEST_F(StoreTest, ReadWriteOpenDropsACutLastRecord) {
  const std::string first = Rec("TR|a", "1");
  for (size_t keep : {1u, 7u, 8u, 10u, 14u}) {
    SCOPED_TRACE(keep);
    WriteFile(first + Rec("TR|a", "\"two\"").substr(0, keep));
    {
      auto db = OpenRW();
      ASSERT_TRUE(db);
      EXPECT_EQ(db->GetRaw("TR", "a").value_or("?"), "1");  // the unfinished write never happened
      EXPECT_EQ(db->Stats(), std::make_pair(0u, 1u));
      ASSERT_FALSE(db->Put("TR", "c", 3));
      EXPECT_EQ(db->GetRaw("TR", "c").value_or("?"), "3");
    }
    EXPECT_EQ(ReadFile(), first + Rec("TR|c", "3"));
    auto db = OpenRO();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->GetRaw("TR", "c").value_or("?"), "3");
  }
}

// A full disk in the middle of an append: what reached the file is cut off
// again, so the store still opens and the next append lands where the next
// open finds it.
TEST_F(StoreTest, FailedAppendIsCutOffAgain) {
  {
    auto db = OpenRW();
    ASSERT_TRUE(db);
    ASSERT_FALSE(db->Put("TR", "a", 1));
    const std::string before = ReadFile();
    ASSERT_FALSE(sys::LimitFileSize(before.size() + 5));
    base::Error err = db->Put("TR", "b", std::string(100, 'x'));
    ASSERT_FALSE(sys::LimitFileSize(0));
    ASSERT_TRUE(err);
    EXPECT_EQ(ReadFile(), before);
    EXPECT_TRUE(base::Is(db->GetRaw("TR", "b").error(), KeyNotFound));
    ASSERT_FALSE(db->Put("TR", "c", 3));
  }
  for (bool writable : {false, true}) {
    SCOPED_TRACE(writable);
    std::unique_ptr<Database> db = writable ? std::unique_ptr<Database>(OpenRW()) : OpenRO();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->GetRaw("TR", "a").value_or("?"), "1");
    EXPECT_EQ(db->GetRaw("TR", "c").value_or("?"), "3");
    EXPECT_EQ(db->Stats(), std::make_pair(0u, 2u));
  }
}

// A store of many buckets (one per key here) opens and finds every key.
TEST_F(StoreTest, ManyBuckets) {
  constexpr int kBuckets = 20000;
  std::string bytes;
  for (int i = 0; i < kBuckets; ++i) bytes += Rec("b" + std::to_string(i) + "|k", std::to_string(i));
  bytes += Rec("b7|k", "");
  WriteFile(bytes);
  auto db = OpenRW();
  ASSERT_TRUE(db);
  for (int i = 0; i < kBuckets; ++i) {
    auto v = db->GetRaw("b" + std::to_string(i), "k");
    if (i == 7) {
      ASSERT_TRUE(base::Is(v.error(), KeyNotFound));
    } else {
      ASSERT_EQ(v.value_or("?"), std::to_string(i)) << i;
    }
  }
  ASSERT_FALSE(db->Put("new", "k", 1));
  EXPECT_EQ(db->Buckets().size(), size_t{kBuckets});  // b7 is empty, "new" is not
  EXPECT_EQ(db->Keys("b123", "*"), std::vector<std::string>{"k"});
}

TEST_F(StoreTest, DamagedLengthsGiveFormatErrors) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"key longer than the file", Rec("TR|a", "1") + Header(0xFFFFFFFFu, 1) + "abc",
       "jsondb: invalid key size. Expected 4294967295 got 3 bytes"},
      {"key without bar", Rec("TR|a", "1") + Rec("TRa", "1"),
       "jsondb: invalid key at offset 13: no \"|\" between bucket and key"},
      {"empty key", Header(0, 0) + "xyz", "jsondb: invalid key at offset 0: no \"|\" between bucket and key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(c.bytes);
    auto ro = OpenReadOnly(path_);
    ASSERT_FALSE(ro);
    EXPECT_EQ(ro.error().message(), c.error);
    auto rw = Open(path_);
    ASSERT_FALSE(rw);
    EXPECT_EQ(rw.error().message(), c.error);
  }
  // A value length far past the end is noticed when the value is read, and
  // reading it allocates no more than the file holds.
  WriteFile(Rec("TR|a", "1") + Header(4, 0xFFFFFFF0u) + "TR|b" + "{}");
  auto db = OpenRO();
  ASSERT_TRUE(db);
  auto b = db->GetRaw("TR", "b");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "jsondb: expected 4294967280 bytes got 2, pos 25");
  EXPECT_EQ(db->GetRaw("TR", "a").value_or("?"), "1");
}

TEST_F(StoreTest, LastRecordWinsAndDeletionsAreCounted) {
  {
    auto db = OpenRW();
    ASSERT_TRUE(db);
    ASSERT_FALSE(db->Put("b", "k", "one"));
    ASSERT_FALSE(db->Put("b", "k", "two"));
    EXPECT_EQ(db->GetRaw("b", "k").value_or("?"), "\"two\"");
  }
  {
    auto db = OpenRW();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->GetRaw("b", "k").value_or("?"), "\"two\"");
    EXPECT_EQ(db->Stats(), std::make_pair(0u, 2u));
    ASSERT_FALSE(db->Delete("b", "k"));
    EXPECT_TRUE(base::Is(db->GetRaw("b", "k").error(), KeyNotFound));
    ASSERT_FALSE(db->Delete("b", "never"));  // still appends a record
    EXPECT_EQ(db->Stats(), std::make_pair(0u, 2u));  // counters are those of the open
  }
  auto db = OpenRO();
  ASSERT_TRUE(db);
  EXPECT_TRUE(base::Is(db->GetRaw("b", "k").error(), KeyNotFound));
  EXPECT_EQ(db->Stats(), std::make_pair(2u, 4u));
  EXPECT_TRUE(db->Buckets().empty());  // a bucket of deleted keys is not shown
}

// A store large enough that its directory is laid out in one block of its
// own, with rewrites and deletions (some of absent keys) spread over the
// buckets, keys too long for a short length and an empty key; after the
// open, more keys than the index was sized for, and more deletions.
TEST_F(StoreTest, LargeStoreFindsWhatAMapFinds) {
  std::map<std::pair<std::string, std::string>, std::string> model;
  std::set<std::pair<std::string, std::string>> gone;
  std::string bytes;
  uint32_t records = 0, deletions = 0;
  auto put = [&](const std::string& b, const std::string& k, const std::string& v) {
    bytes += Rec(b + "|" + k, v);
    ++records;
    if (v.empty()) {
      ++deletions;
      if (model.erase({b, k})) gone.insert({b, k});
    } else {
      model[{b, k}] = v;
      gone.erase({b, k});
    }
  };
  const char* buckets[] = {"TR", "SE", "EL"};
  const std::string pad(100, 'x');
  for (int i = 0; i < 15000; ++i) {
    // The last 3000 rewrite keys of the same bucket.
    put(buckets[i % 3], "k" + std::to_string(i % 12000), "\"" + std::to_string(i) + pad + "\"");
    if (i % 7 == 0) put(buckets[(i / 7) % 3], "k" + std::to_string(i / 2), "");
  }
  put("SE", std::string(254, 'a'), "1");
  put("SE", std::string(255, 'b'), "2");
  put("SE", std::string(300, 'c'), "3");
  put("SE", "", "4");
  ASSERT_GT(bytes.size(), size_t{1500000});  // a directory of its own block
  WriteFile(bytes);

  auto check = [&](Database& db) {
    for (const char* b : buckets) {
      std::vector<std::string> keys = db.Keys(b, "*");
      std::sort(keys.begin(), keys.end());
      std::vector<std::string> want;
      for (const auto& [bk, v] : model) {
        if (bk.first == b) want.push_back(bk.second);
      }
      EXPECT_EQ(keys, want) << b;
    }
    for (const auto& [bk, v] : model) ASSERT_EQ(db.GetRaw(bk.first, bk.second).value_or("?"), v) << bk.second;
    for (const auto& bk : gone) ASSERT_TRUE(base::Is(db.GetRaw(bk.first, bk.second).error(), KeyNotFound)) << bk.second;
  };
  ASSERT_FALSE(gone.empty());
  {
    auto db = OpenRO();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->Stats(), std::make_pair(deletions, records));
    check(*db);
  }
  {
    auto db = OpenRW();
    ASSERT_TRUE(db);
    for (int i = 0; i < 4000; ++i) {  // past the size of the index of the open
      ASSERT_FALSE(db->Put("TR", "n" + std::to_string(i), i));
      model[{"TR", "n" + std::to_string(i)}] = std::to_string(i);
    }
    for (const auto& bk : std::vector<std::pair<std::string, std::string>>{{"SE", std::string(300, 'c')}, {"SE", ""}, {"TR", "n17"}, {"EL", "k5"}}) {
      ASSERT_FALSE(db->Delete(bk.first, bk.second));
      ASSERT_EQ(model.erase(bk), 1u);
      gone.insert(bk);
    }
    check(*db);
  }
  auto db = OpenRO();
  ASSERT_TRUE(db);
  check(*db);
}

TEST_F(StoreTest, KeysMatchFileNamePatterns) {
  {
    auto db = OpenRW();
    ASSERT_TRUE(db);
    for (const char* k : {"4010_850_0100", "4010_8500_0100", "4010_850_01/02", "5010_850_0100"}) {
      ASSERT_FALSE(db->Put("SE", k, 1));
    }
    ASSERT_FALSE(db->Put("EL", "4010_850_0200", 1));
  }
  auto db = OpenRO();
  ASSERT_TRUE(db);
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(db->Keys("SE", "4010_850_*"), V{"4010_850_0100"});
  EXPECT_EQ(sorted(db->Keys("SE", "4010_8?0_*")), V{"4010_850_0100"});
  EXPECT_EQ(sorted(db->Keys("SE", "[45]010_850_0100")), (V{"4010_850_0100", "5010_850_0100"}));
  EXPECT_EQ(db->Keys("SE", "4010_850_01\\/02"), V{"4010_850_01/02"});
  EXPECT_TRUE(db->Keys("XX", "*").empty());
  EXPECT_TRUE(db->Keys("SE", "[").empty());  // malformed pattern: nothing
  EXPECT_EQ(db->Buckets(), (V{"EL", "SE"}));
}

TEST_F(StoreTest, GetDecodes) {
  WriteFile(Rec("TR|4010_850", R"({"tsnum":"850","Descr":"Purchase Order"})") + Rec("TR|bad", "{\"Descr\":\"x\",oops"));
  auto db = OpenRO();
  ASSERT_TRUE(db);
  nlohmann::json j;
  ASSERT_FALSE(db->Get("TR", "4010_850", &j));
  EXPECT_EQ(j["tsnum"], "850");
  EXPECT_FALSE(db->Get("TR", "bad", &j));
  EXPECT_TRUE(j.is_null());
  EXPECT_TRUE(base::Is(db->Get("TR", "none", &j), KeyNotFound));
}

TEST_F(StoreTest, PutRefusesBarsAndLeavesTheDirectoryOnFailure) {
  auto db = OpenRW();
  ASSERT_TRUE(db);
  EXPECT_TRUE(db->Put("TR", "a|b", 1));
  EXPECT_TRUE(db->Put("T|R", "a", 1));
  EXPECT_TRUE(db->Delete("TR", "a|b"));
  std::string bad_utf8 = "\xff";
  EXPECT_TRUE(db->Put("TR", "u", bad_utf8));  // encoding error
  ASSERT_FALSE(db->Close());
  EXPECT_EQ(ReadFile(), "");

  if (files::kNativeStyle == files::Style::kWindows || !fs::exists("/dev/full")) return;
  // Every write to /dev/full fails.
  auto full = Open("/dev/full");
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_TRUE((*full)->Put("TR", "a", 1));
  EXPECT_TRUE(base::Is((*full)->GetRaw("TR", "a").error(), KeyNotFound));
  EXPECT_TRUE((*full)->Keys("TR", "*").empty());
}

// Writes a store with `dead` deletion records and two live keys.
std::string DeadStore(uint32_t dead) {
  std::string out = Rec("TR|live", "\"kept\"") + Rec("TR|gone", "1");
  for (uint32_t i = 0; i < dead; ++i) out += Rec("TR|gone", "");
  out += Rec("SE|x", "[1,2]");
  return out;
}

TEST_F(StoreTest, AutoCompactAboveFiftyThousandDeletions) {
  {
    WriteFile(DeadStore(50000));
    auto db = OpenRW();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->Stats(), std::make_pair(50000u, 50003u));
    ASSERT_FALSE(db->AutoCompact());
    EXPECT_EQ(db->Stats(), std::make_pair(50000u, 50003u));
    EXPECT_EQ(ReadFile(), DeadStore(50000));
  }
  WriteFile(DeadStore(50001));
  auto db = OpenRW();
  ASSERT_TRUE(db);
  ASSERT_FALSE(db->AutoCompact());
  EXPECT_EQ(db->Stats(), std::make_pair(0u, 2u));
  EXPECT_EQ(db->GetRaw("TR", "live").value_or("?"), "\"kept\"");
  EXPECT_EQ(db->GetRaw("SE", "x").value_or("?"), "[1,2]");
  EXPECT_TRUE(base::Is(db->GetRaw("TR", "gone").error(), KeyNotFound));
  EXPECT_EQ(ReadFile().size(), Rec("TR|live", "\"kept\"").size() + Rec("SE|x", "[1,2]").size());
  // The handle goes on working on the compacted file.
  ASSERT_FALSE(db->Put("TR", "new", 5));
  ASSERT_FALSE(db->Close());
  auto again = OpenRO();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetRaw("TR", "new").value_or("?"), "5");
  EXPECT_FALSE(fs::exists(files::Path(path_ + "~")));
}

TEST_F(StoreTest, CompactIgnoresAnOldTildeFile) {
  {
    std::ofstream stale(files::Path(path_ + "~"), std::ios::binary);
    std::string r = Rec("TR|zombie", "1");
    stale.write(r.data(), static_cast<std::streamsize>(r.size()));
  }
  auto db = OpenRW();
  ASSERT_TRUE(db);
  ASSERT_FALSE(db->Put("TR", "a", 1));
  ASSERT_FALSE(db->Compact());
  EXPECT_EQ(db->Keys("TR", "*"), std::vector<std::string>{"a"});
  EXPECT_EQ(ReadFile(), Rec("TR|a", "1"));
}

TEST_F(StoreTest, ExportWritesSortedEntries) {
  WriteFile(Rec("DE|c", "{\"Code\":\"C\"}") + Rec("DE|a", "1") + Rec("DE|x\"y", "[]") + Rec("DE|b", " 2 ") +
            Rec("EL|a", "0") + Rec("DE|zz", "9"));
  auto db = OpenRO();
  ASSERT_TRUE(db);
  std::ostringstream out;
  auto [n, err] = db->Export(out, "DE", "?");
  EXPECT_FALSE(err);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(out.str(), "{\n \"a\" : 1,\n \"b\" :  2 ,\n \"c\" : {\"Code\":\"C\"}\n}\n");

  std::ostringstream quoted;
  EXPECT_EQ(db->Export(quoted, "DE", "x*").first, 1);
  EXPECT_EQ(quoted.str(), "{\n \"x\\\"y\" : []\n}\n");

  std::ostringstream none;
  EXPECT_EQ(db->Export(none, "XX", "*").first, 0);
  EXPECT_EQ(none.str(), "{\n\n}\n");

  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  auto [m, werr] = db->Export(broken, "DE", "a");
  EXPECT_TRUE(werr);  // a failed write is not a success
}

// Keys with control characters come out as JSON escapes; a key that is not
// UTF-8 cannot be JSON text, and the export refuses it before it writes.
TEST_F(StoreTest, ExportWritesValidJson) {
  const std::vector<std::string> keys = {"tab\there", "nl\nx", "ctl\x01\x1f", "q\"b\\s", "del\x7f",
                                         "\xc3\xbc\xe2\x82\xac", "sep\xe2\x80\xa8", "\xc2\x85"};
  std::string bytes;
  for (size_t i = 0; i < keys.size(); ++i) bytes += Rec("DE|" + keys[i], std::to_string(i));
  WriteFile(bytes + Rec("BAD|ok", "1") + Rec("BAD|x\xff", "2") + Rec("BAD|\xed\xa0\x80", "3"));
  auto db = OpenRO();
  ASSERT_TRUE(db);
  std::ostringstream out;
  auto [n, err] = db->Export(out, "DE", "*");
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(n, static_cast<int>(keys.size()));
  EXPECT_NE(out.str().find(" \"ctl\\u0001\\u001f\" : "), std::string::npos) << out.str();
  nlohmann::json back = nlohmann::json::parse(out.str(), nullptr, false);
  ASSERT_FALSE(back.is_discarded()) << out.str();
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(back.value(keys[i], -1), static_cast<int>(i)) << i;

  std::ostringstream bad;
  auto [m, berr] = db->Export(bad, "BAD", "*");
  ASSERT_TRUE(berr);
  EXPECT_EQ(berr.message().rfind("jsondb: export of bucket \"BAD\": key ", 0), 0u) << berr.message();
  EXPECT_NE(berr.message().find("is not valid UTF-8"), std::string::npos) << berr.message();
  EXPECT_EQ(m, 0);
  EXPECT_EQ(bad.str(), "");
}

// The reopen after a compaction fails (here the file's name is taken by a
// folder meanwhile): the handle reports that, it does not crash.
TEST_F(StoreTest, FailedReopenAfterCompactIsAnError) {
  auto db = OpenRW();
  ASSERT_TRUE(db);
  ASSERT_FALSE(db->Put("TR", "a", 1));
  fs::rename(files::Path(path_), files::Path(path_ + ".moved"));
  fs::create_directory(files::Path(path_));
  base::Error err = db->Compact();
  ASSERT_TRUE(err);
  auto get = db->GetRaw("TR", "a");
  ASSERT_FALSE(get);
  EXPECT_NE(get.error().message().find("reopen after compaction failed"), std::string::npos) << get.error().message();
  EXPECT_TRUE(db->Put("TR", "b", 2));
  EXPECT_TRUE(db->Delete("TR", "a"));
  EXPECT_TRUE(db->Flush());
  EXPECT_TRUE(db->Compact());
  EXPECT_TRUE(db->Keys("TR", "*").empty());
  std::ostringstream out;
  EXPECT_TRUE(db->Export(out, "TR", "*").second);
  std::istringstream in("{\"x\": 1}");
  EXPECT_TRUE(db->Import(in, "TR").second);
  EXPECT_FALSE(db->Close());
}

TEST_F(StoreTest, ImportStoresEachMember) {
  auto db = OpenRW();
  ASSERT_TRUE(db);
  std::istringstream in(R"({"4010_850": {"TsNum": "850", "Offset": 9007199254740993},
                            "4010_810": [1, 2.5, null]}
                            )");
  auto [n, err] = db->Import(in, "TR");
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(n, 2);
  EXPECT_EQ(db->GetRaw("TR", "4010_850").value_or("?"), R"({"Offset":9007199254740993,"TsNum":"850"})");
  EXPECT_EQ(db->GetRaw("TR", "4010_810").value_or("?"), "[1,2.5,null]");

  // Nothing is stored from an input that is not exactly one object: what
  // follows the first value would otherwise be dropped without a word.
  for (const char* bad : {"{\"a\": 1, \"b\": }", "[1, 2]", "", "null", "42", "\"text\"",
                          "{\"a\": 1} trailing text", "{\"a\": 1}\n{\"b\": 2}", "{\"a\": 1}}"}) {
    SCOPED_TRACE(bad);
    std::istringstream bin(bad);
    auto [m, e] = db->Import(bin, "XX");
    EXPECT_EQ(m, 0);
    EXPECT_TRUE(e);
    EXPECT_NE(e.message().find("jsondb: import into bucket \"XX\": "), std::string::npos) << e.message();
    EXPECT_TRUE(db->Keys("XX", "*").empty());
  }
  std::istringstream barred(R"({"ok": 1, "a|b": 2})");
  auto [m, e] = db->Import(barred, "YY");
  EXPECT_TRUE(e);  // the refused member is reported
  EXPECT_LE(m, 1);
}

TEST_F(StoreTest, ClosedHandleIsAProgrammingError) {
  auto db = OpenRW();
  ASSERT_TRUE(db);
  ASSERT_FALSE(db->Put("TR", "a", 1));
  ASSERT_FALSE(db->Flush());
  ASSERT_FALSE(db->Close());
  EXPECT_EQ(db->Stats(), std::make_pair(0u, 0u));
  try {
    (void)db->GetRaw("TR", "a");
    FAIL() << "no crash";
  } catch (const base::Crash& c) {
    EXPECT_STREQ(c.what(), "jsondb: active file is nil");
  }
  EXPECT_THROW(db->Close(), base::Crash);
  EXPECT_THROW(db->Keys("TR", "*"), base::Crash);
}

}  // namespace
}  // namespace jsondb
