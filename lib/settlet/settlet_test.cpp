/*
 * Tests Save and Load through a small struct with its own to_json and from_json: the exact encoded
 * text with its escapes and byte replacement, a whole replace that leaves one file, how each
 * failure is reported, a file with trailing text, and the 64-level nesting bound.
 */
#include "lib/settlet/settlet.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/files/testing.hpp"

namespace settlet {
namespace {

// Member names match the JSON keys used by to_json and from_json.
struct Conf {
  int Count = 0;
  std::string Note;
};

void to_json(Json& j, const Conf& c) { j = Json{{"Count", c.Count}, {"Note", c.Note}}; }
// Only keys present in the JSON are assigned, so members the file lacks keep their previous
// values; the trailing-text case depends on this.
void from_json(const Json& j, Conf& c) {
  if (j.contains("Count")) j.at("Count").get_to(c.Count);
  if (j.contains("Note")) j.at("Note").get_to(c.Note);
}

TEST(Settlet, SaveWritesIndentedEscapedJsonAndLoadReadsIt) {
  files::testing::TempDir dir;
  std::string path = dir.At("conf.json");
  // The \xFF byte is not UTF-8, so it is saved as U+FFFD (EF BF BD) and read back that way.
  ASSERT_FALSE(Save(path, Conf{3, "a<b>&c \xFF"}));
  EXPECT_EQ(files::testing::ReadAll(path),
            "{\n    \"Count\": 3,\n    \"Note\": \"a\\u003cb\\u003e\\u0026c \xEF\xBF\xBD\"\n}\n");
  Conf back;
  ASSERT_FALSE(Load(path, &back));
  EXPECT_EQ(back.Count, 3);
  EXPECT_EQ(back.Note, "a<b>&c \xEF\xBF\xBD");

  // Saving again replaces the file whole and leaves no other file behind.
  ASSERT_FALSE(Save(path, Conf{4, ""}));
  // Counts the regular files left in the folder; a replace that left a temporary file behind would
  // make this 2.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(files::Path(dir.path()))) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
}

TEST(Settlet, LoadFailures) {
  files::testing::TempDir dir;
  Conf c{7, "kept"};
  struct Case {
    const char* name;
    // A null here means no file is written, so the path is missing.
    const char* bytes;  // null: no file
    bool not_exist;
    const char* part;
  } cases[] = {
      {"missing.json", nullptr, true, "missing.json"},
      {"empty.json", "", false, "decode "},
      {"bad.json", "{\"Count\": ", false, "decode "},
      {"type.json", "{\"Count\": \"x\"}", false, "decode "},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::string path = k.bytes ? dir.Write(k.name, k.bytes) : dir.At(k.name);
    base::Error err = Load(path, &c);
    ASSERT_TRUE(err);
    // Only the missing file wraps ErrNotExist.
    EXPECT_EQ(base::Is(err, ErrNotExist()), k.not_exist);
    EXPECT_NE(err.message().find(k.part), std::string::npos) << err.message();
    EXPECT_NE(err.message().find(k.name), std::string::npos) << err.message();
  }
  // A folder is refused because it is not a regular file.
  EXPECT_TRUE(Load(dir.path(), &c));  // a folder
  // A link to a file that is not there is no missing file.
  std::error_code ec;
  std::filesystem::create_symlink(files::Path(dir.At("gone.json")), files::Path(dir.At("link.json")), ec);
  // Making a symbolic link can fail on some systems; the check is then skipped.
  if (!ec) {
    base::Error err = Load(dir.At("link.json"), &c);
    ASSERT_TRUE(err);
    EXPECT_FALSE(base::Is(err, ErrNotExist()));
  }
  // One value is read; what follows it is not looked at, and members that
  // the file lacks keep their values.
  ASSERT_FALSE(Load(dir.Write("tail.json", "{\"Count\": 9} trailing"), &c));
  EXPECT_EQ(c.Count, 9);
  EXPECT_EQ(c.Note, "kept");
}

TEST(Settlet, NestingDeeperThan64LevelsIsRefused) {
  files::testing::TempDir dir;
  // Builds levels openers, a 1, then levels closers: nested(2, "[", "]") is "[[1]]".
  auto nested = [](int levels, const char* open, const char* close) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += open;
    s += "1";
    for (int i = 0; i < levels; ++i) s += close;
    return s;
  };
  struct Case {
    std::string bytes;
    bool ok;
  } cases[] = {
      {nested(64, "[", "]"), true},
      {nested(65, "[", "]"), false},
      {nested(63, "{\"a\":", "}"), true},
      {"[" + nested(64, "{\"a\":", "}") + "]", false},
      // Never closed, and large: refused at the 65th level, not read to its end.
      {std::string(size_t{1} << 20, '['), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 80));
    auto got = LoadValue(dir.Write("deep.json", c.bytes));
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().message();
      // An accepted document must equal the library's own parse of the same text.
      EXPECT_EQ(got->dump(), nlohmann::json::parse(c.bytes).dump());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), "decode " + dir.At("deep.json") + ": nested deeper than 64 levels");
    }
  }
}

TEST(Settlet, SaveFailsIntoMissingFolder) {
  files::testing::TempDir dir;
  // The parent folders do not exist, so Save returns an error.
  EXPECT_TRUE(Save(dir.At("no/such/conf.json"), Conf{}));
}

}  // namespace
}  // namespace settlet
