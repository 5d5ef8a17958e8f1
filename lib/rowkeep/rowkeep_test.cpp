/*
 * Tests the log file end to end. It checks the exact bytes Add writes for awkward fields, and that
 * Read returns rows newest first. It also checks that Read keeps only the last n, rejects damaged
 * or missing files, and accepts LF-only endings. Under a file-size limit, it checks that an Add
 * that cannot fit leaves the file as it was. Last come the mode of a new log and failure in a
 * missing folder.
 */
#include "lib/rowkeep/rowkeep.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"
#include "lib/sys/process_limit.hpp"

namespace rowkeep {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Reads the raw bytes in binary mode, so CR LF comes back unchanged.
std::string Slurp(const std::string& path) {
  std::ifstream in(files::Path(path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes exact bytes, so tests can build files that Add never writes: LF-only or malformed.
void Spill(const std::string& path, std::string_view bytes) {
  std::ofstream(files::Path(path), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(Rowkeep, AddQuotesByTheLogRules) {
  files::testing::TempDir dir;
  std::string path = files::Join(dir.path(), "log.csv");
  struct Case {
    std::vector<std::string> row;
    std::string bytes;
  } cases[] = {
      {{"a", "", "b"}, "a,,b\r\n"},
      {{" copy ", "x,y", "say \"hi\""}, "\" copy \",\"x,y\",\"say \"\"hi\"\"\"\r\n"},
      {{"\\.", "\\.x", "line1\nline2", "cr\rgone"}, "\"\\.\",\\.x,\"line1\r\nline2\",\"crgone\"\r\n"},
      {{"\tlead", "trail ", "\xC3\xA4"}, "\"\tlead\",trail ,\xC3\xA4\r\n"},
  };
  // want grows by each case, because Add appends. The whole file must equal the sum, which shows
  // earlier records are left untouched.
  std::string want;
  // The cases show the rules. A field is quoted when it holds a comma, quote, newline or leading
  // space or tab, or when it is exactly backslash-dot. LF inside a field becomes CR LF, a lone CR
  // is dropped, and trailing spaces stay unquoted.
  for (const auto& c : cases) {
    ASSERT_FALSE(Add(path, c.row));
    want += c.bytes;
    EXPECT_EQ(Slurp(path), want);
  }
}

TEST(Rowkeep, ReadRoundTripsNewestFirst) {
  files::testing::TempDir dir;
  std::string path = files::Join(dir.path(), "log.csv");
  std::vector<std::string> first{" a ", "x,y\nz", "", "q\"q"};
  std::vector<std::string> second{"b", "", "", ""};
  ASSERT_FALSE(Add(path, first));
  ASSERT_FALSE(Add(path, second));
  auto rows = Read(path, 10);
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(*rows, (Rows{second, first}));
}

TEST(Rowkeep, ReadHoldsOnlyTheLastN) {
  files::testing::TempDir dir;
  std::string path = files::Join(dir.path(), "log.csv");
  std::string bytes;
  // The first field of each record is its position, 1 to 700.
  for (int i = 1; i <= 700; ++i) bytes += std::to_string(i) + ",x\r\n";
  Spill(path, bytes);
  struct Case {
    int n;
    size_t count;
    std::string newest, oldest;
  } cases[] = {{500, 500, "700", "201"}, {700, 700, "700", "1"}, {1000, 700, "700", "1"}, {1, 1, "700", "700"}};
  for (const auto& c : cases) {
    auto rows = Read(path, c.n);
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->size(), c.count) << c.n;
    EXPECT_EQ(rows->front()[0], c.newest) << c.n;
    EXPECT_EQ(rows->back()[0], c.oldest) << c.n;
  }
  // A cap of zero reads the whole file but keeps no record.
  for (int n : {0, -1}) {
    auto rows = Read(path, n);
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());
  }
}

TEST(Rowkeep, DamagedFilesFailTheRead) {
  files::testing::TempDir dir;
  std::string path = files::Join(dir.path(), "log.csv");
  // A record with a third field, an unterminated quote, and a quote inside an unquoted field.
  for (std::string bytes : {"a,b\r\nc,d,e\r\n", "a,b\r\n\"c,d\r\n", "a,b\r\nc\"x,d\r\n"}) {
    Spill(path, bytes);
    EXPECT_FALSE(Read(path, 500)) << bytes;
  }
  EXPECT_FALSE(Read(files::Join(dir.path(), "missing.csv"), 500));
  // An LF-only file reads like CR LF.
  Spill(path, "a,b\nc,d\n");
  auto rows = Read(path, 5);
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (Rows{{"c", "d"}, {"a", "b"}}));
}

// A full disk in the middle of a row: the half row is cut off again, so the
// log still reads, and the next row, once there is room, lands after the
// last whole one.
TEST(Rowkeep, RowThatDoesNotFitIsCutOffAgain) {
  files::testing::TempDir dir;
  std::string path = files::Join(dir.path(), "log.csv");
  ASSERT_FALSE(Add(path, {"2026/01/02 03:04:05", " first ", "a.edi", ""}));
  const std::string before = Slurp(path);
  // Ten bytes of room cannot take a record with 200 x's.
  ASSERT_FALSE(sys::LimitFileSize(before.size() + 10));
  base::Error err = Add(path, {"2026/01/02 03:04:06", " second ", std::string(200, 'x'), ""});
  // The limit is lifted before any ASSERT, so an early return cannot leave it in force.
  ASSERT_FALSE(sys::LimitFileSize(0));
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find(path), std::string::npos) << err.message();
  EXPECT_EQ(Slurp(path), before);
  ASSERT_FALSE(Add(path, {"2026/01/02 03:04:07", " third ", "", ""}));
  auto rows = Read(path, 10);
  ASSERT_TRUE(rows) << rows.error().message();
  // Only the first and third rows remain; the half-written second is gone.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0][1], " third ");
}

// A log holds no secrets: a new one is readable by all, whatever the mask
// of the process that makes it.
TEST(Rowkeep, NewLogIsReadableByAll) {
  if (files::kNativeStyle == files::Style::kWindows) GTEST_SKIP() << "no POSIX modes";
  files::testing::TempDir dir;
  std::string path = files::Join(dir.path(), "log.csv");
  // Mask 0 means the file mode is exactly what Add asks for. The mask is restored before any
  // assertion.
  unsigned old = sys::SetFileCreationMask(0);
  base::Error err = Add(path, {"a"});
  sys::SetFileCreationMask(old);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(std::filesystem::status(files::Path(path)).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
}

TEST(Rowkeep, AddFailsForAMissingFolder) {
  files::testing::TempDir dir;
  // The folder "no" does not exist, so Add returns an error.
  EXPECT_TRUE(Add(files::Join({dir.path(), "no", "log.csv"}), {"a"}));
}

}  // namespace
}  // namespace rowkeep
