/*
 * Drives jdbtool::Run end to end inside a fresh temporary directory per test. SetUp makes a
 * randomly named directory and a store path in it, Write and Slurp move file bytes, and Tool runs
 * one command with given standard-input text while capturing output and error. TearDown removes
 * the directory. The tests cover building and querying a store, a failed build leaving the
 * previous store untouched, and bad command lines.
 */
#include "tools/jdbtool/jdbtool.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "lib/files/path.hpp"
#include "lib/sys/random.hpp"
#include "pkg/jsondb/jsondb.hpp"

namespace jdbtool {
namespace {

namespace fs = std::filesystem;

class JdbtoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = sys::RandomBytes(6);
    ASSERT_TRUE(r);
    std::string name = "jdbtool_test_";
    // Each of the six random bytes becomes two hex digits, high nibble first (0xA7 gives "a7"),
    // making a 12-character suffix that keeps test directories apart.
    for (unsigned char c : *r) name += "0123456789abcdef"[c >> 4], name += "0123456789abcdef"[c & 15];
    dir_ = files::Utf8(fs::temp_directory_path() / name);
    fs::create_directories(files::Path(dir_));
    store_ = dir_ + "/x12_4010.jdb";
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(files::Path(dir_), ec);
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::string p = dir_ + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the path is returned.
    std::ofstream(files::Path(p), std::ios::binary) << text;
    return p;
  }
  std::string Slurp(const std::string& p) {
    std::ifstream in(files::Path(p), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int Tool(std::vector<std::string> args, std::string stdin_text = "") {
    std::istringstream in(stdin_text);
    // Both capture streams are emptied so each check sees only this command's output.
    out_.str("");
    err_.str("");
    return jdbtool::Run(args, in, out_, err_);
  }

  std::string dir_;
  std::string store_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(JdbtoolTest, CreateAndShow) {
  std::string tr = Write("tr.json", R"({"4010_850": {"TsRelease": "4010", "TsNum": "850", "Descr": "Purchase Order"},
                                       "4010_810": {"TsRelease": "4010", "TsNum": "810", "Descr": "Invoice"}})");
  ASSERT_EQ(Tool({"create", store_, "TR=" + tr, "SE=-"}, R"({"4010_850_0100": {"SegmID": "ST", "Offset": 100}})"), 0)
      << err_.str();
  // "-" stands for standard input in the report.
  EXPECT_EQ(out_.str(), "TR: 2 keys from " + tr + "\nSE: 1 keys from -\n");
  EXPECT_FALSE(fs::exists(files::Path(store_ + ".new")));

  // The validation reads it as any store.
  auto db = jsondb::OpenReadOnly(store_);
  ASSERT_TRUE(db);
  // The second value, 3, matches the two TR keys plus the one SE key.
  EXPECT_EQ((*db)->Stats(), std::make_pair(0u, 3u));
  (*db)->Close();

  EXPECT_EQ(Tool({"buckets", store_}), 0);
  EXPECT_EQ(out_.str(), "SE\nTR\n");
  EXPECT_EQ(Tool({"keys", store_, "TR"}), 0);
  EXPECT_EQ(out_.str(), "4010_810\n4010_850\n");
  // "*_85?" matches "4010_850" but not "4010_810", whose third-to-last character is 1.
  EXPECT_EQ(Tool({"keys", store_, "TR", "*_85?"}), 0);
  EXPECT_EQ(out_.str(), "4010_850\n");
  EXPECT_EQ(Tool({"get", store_, "SE", "4010_850_0100"}), 0);
  // Members come out sorted and compact, not in input order.
  EXPECT_EQ(out_.str(), "{\"Offset\":100,\"SegmID\":\"ST\"}\n");
  EXPECT_EQ(Tool({"get", store_, "SE", "nope"}), 1);
  EXPECT_EQ(err_.str(), "jdbtool: SE nope: Key not found\n");
  EXPECT_EQ(Tool({"export", store_, "TR", "*_810"}), 0);
  EXPECT_EQ(out_.str(), "{\n \"4010_810\" : {\"Descr\":\"Invoice\",\"TsNum\":\"810\",\"TsRelease\":\"4010\"}\n}\n");
  // The entry count goes to the error stream, so the output stays one JSON object.
  EXPECT_EQ(err_.str(), "1 entries\n");

  // Building again replaces the store whole.
  ASSERT_EQ(Tool({"create", store_, "DE=-"}, R"({"4010_353_1": {"Code": "00"}})"), 0);
  EXPECT_EQ(Tool({"buckets", store_}), 0);
  // Only DE is listed, so TR and SE did not survive the rebuild.
  EXPECT_EQ(out_.str(), "DE\n");
}

TEST_F(JdbtoolTest, FailedBuildLeavesTheOldStore) {
  ASSERT_EQ(Tool({"create", store_, "TR=-"}, R"({"a": 1})"), 0);
  const std::string before = Slurp(store_);
  std::string bad = Write("bad.json", R"({"b": 2, )");
  // The valid TR input does not save the build; the broken SE file fails it whole.
  EXPECT_EQ(Tool({"create", store_, "TR=-", "SE=" + bad}, R"({"c": 3})"), 1);
  EXPECT_NE(err_.str().find("bad.json"), std::string::npos) << err_.str();
  EXPECT_EQ(Tool({"create", store_, "SE=" + dir_ + "/missing.json"}), 1);
  EXPECT_EQ(Tool({"create", store_, "TR=-"}, R"({"a|b": 1})"), 1);  // not a key the store can hold
  // None of the three failed builds changed the store's bytes.
  EXPECT_EQ(Slurp(store_), before);
  EXPECT_FALSE(fs::exists(files::Path(store_ + ".new")));
}

TEST_F(JdbtoolTest, BadCommandLines) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"create", "s"}, {"frob", "s"}, {"get", "s", "TR"}, {"keys", "s"}, {"buckets", "s", "x"}}) {
    EXPECT_EQ(Tool(args), 2);
    EXPECT_EQ(err_.str(), kUsage);
  }
  // A bucket argument without "=FILE" counts as a failure (1), not a usage error (2).
  EXPECT_EQ(Tool({"create", store_, "TR"}), 1);  // no =FILE
  EXPECT_EQ(Tool({"buckets", dir_ + "/none.jdb"}), 1);
  EXPECT_NE(err_.str().find("none.jdb"), std::string::npos);
}

}  // namespace
}  // namespace jdbtool
