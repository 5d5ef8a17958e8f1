#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "lib/csv/csv.hpp"

namespace csv {
namespace {

TEST(Writer, QuotingTable) {
  struct Case {
    std::vector<std::string> fields;
    std::string lf;    // written with LF record ends
    std::string crlf;  // written with CR LF record ends
  } cases[] = {
      {{"a", "b"}, "a,b\n", "a,b\r\n"},
      {{"", ""}, ",\n", ",\r\n"},
      {{"a", "", "c", ""}, "a,,c,\n", "a,,c,\r\n"},
      {{"a,b"}, "\"a,b\"\n", "\"a,b\"\r\n"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\"\n", "\"say \"\"hi\"\"\"\r\n"},
      {{"\""}, "\"\"\"\"\n", "\"\"\"\"\r\n"},
      {{"two\nlines"}, "\"two\nlines\"\n", "\"two\r\nlines\"\r\n"},
      {{"cr\r\nlf"}, "\"cr\r\nlf\"\n", "\"cr\r\nlf\"\r\n"},
      {{"lone\rcr"}, "\"lone\rcr\"\n", "\"lonecr\"\r\n"},
      // white space first: blank, tab, no-break space, ideographic space
      {{" copy "}, "\" copy \"\n", "\" copy \"\r\n"},
      {{"\tx"}, "\"\tx\"\n", "\"\tx\"\r\n"},
      {{"\xc2\xa0x"}, "\"\xc2\xa0x\"\n", "\"\xc2\xa0x\"\r\n"},
      {{"\xe3\x80\x80x"}, "\"\xe3\x80\x80x\"\n", "\"\xe3\x80\x80x\"\r\n"},
      {{"x ", "a b"}, "x ,a b\n", "x ,a b\r\n"},
      {{"\\."}, "\"\\.\"\n", "\"\\.\"\r\n"},
      {{"\\.x", "\\"}, "\\.x,\\\n", "\\.x,\\\r\n"},
      {{"gr\xc3\xbc\xc3\x9f", "\xff"}, "gr\xc3\xbc\xc3\x9f,\xff\n", "gr\xc3\xbc\xc3\x9f,\xff\r\n"},
  };
  for (const Case& c : cases) {
    std::string lf, crlf;
    ASSERT_FALSE(AppendRecord(&lf, c.fields));
    ASSERT_FALSE(AppendRecord(&crlf, c.fields, {.use_crlf = true}));
    EXPECT_EQ(lf, c.lf) << c.fields[0];
    EXPECT_EQ(crlf, c.crlf) << c.fields[0];
  }
}

// A byte that needs quotes is seen wherever it stands in a field of any
// length, with comma and semicolon separators.
TEST(Writer, QuotesFoundAnywhere) {
  for (const char32_t comma : {U',', U';'}) {
    for (const std::size_t n : {1u, 15u, 16u, 17u, 63u, 64u, 65u, 100u, 1000u}) {
      const std::string plain(n, 'x');
      EXPECT_FALSE(FieldNeedsQuotes(plain, comma)) << n;
      EXPECT_TRUE(FieldNeedsQuotes(" " + plain, comma)) << n;
      for (const char special : {'\n', '\r', '"', static_cast<char>(comma)}) {
        for (std::size_t at = 0; at < n; ++at) {
          std::string field = plain;
          field[at] = special;
          ASSERT_TRUE(FieldNeedsQuotes(field, comma)) << n << " " << at << " " << int(special);
        }
      }
      const char other = comma == U',' ? ';' : ',';
      std::string field = plain;
      field[n / 2] = other;
      EXPECT_FALSE(FieldNeedsQuotes(field, comma)) << n;
    }
  }
}

// Handed on in slices, a record is the same bytes, and what is held at once
// stays near the limit however long a field is.
TEST(Writer, HandedOnInSlices) {
  const std::vector<std::vector<std::string_view>> records = {
      {"a", "b"},
      {""},
      {"say \"hi\"", "two\nlines", "lone\rcr"},
      {std::string_view("0123456789abcdefghij0123456789abcdefghij"), "x"},
      {" lead", "quote\"\"\"s and, more, than, the, limit, allows"},
  };
  for (const bool crlf : {false, true}) {
    for (const auto& rec : records) {
      std::string want;
      ASSERT_FALSE(AppendRecord(&want, std::vector<std::string>(rec.begin(), rec.end()), {.use_crlf = crlf}));
      for (const std::size_t limit : {1u, 7u, 64u}) {
        std::string out, handed;
        std::size_t most = 0;
        auto flush = [&]() -> base::Error {
          most = std::max(most, out.size());
          handed += out;
          out.clear();
          return {};
        };
        ASSERT_FALSE(AppendRecord(&out, rec, {.use_crlf = crlf}, limit, flush));
        EXPECT_EQ(handed + out, want) << limit;
        // A few bytes of separators and quotes may come on top.
        EXPECT_LE(most, limit + 6) << limit;
      }
    }
  }
  // A failing hand-on ends the record with its error.
  std::string out;
  base::Error err = AppendRecord(&out, {std::string_view("long enough to be handed on")}, {}, 4,
                                 [] { return base::Error("write: no space left on device"); });
  EXPECT_EQ(err.message(), "write: no space left on device");
}

TEST(Writer, OtherSeparators) {
  struct Case {
    char32_t comma;
    std::vector<std::string> fields;
    std::string want;
  } cases[] = {
      {';', {"a,b", "c;d"}, "a,b;\"c;d\"\n"},
      {'\t', {"a\tb", "c", "d,e"}, "\"a\tb\"\tc\td,e\n"},
      {'|', {"x|y", ""}, "\"x|y\"|\n"},
      {U'\u00a7', {"a\xc2\xa7" "b", "c"}, "\"a\xc2\xa7" "b\"\xc2\xa7" "c\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_FALSE(AppendRecord(&out, c.fields, {.comma = c.comma}));
    EXPECT_EQ(out, c.want);
  }
  for (char32_t bad : {U'"', U'\r', U'\n', U'\0', U'\ufffd', char32_t(0xD800)}) {
    std::string out;
    base::Error err = AppendRecord(&out, std::vector<std::string>{"a"}, {.comma = bad});
    EXPECT_TRUE(base::Is(err, ErrInvalidDelim())) << static_cast<unsigned>(bad);
    EXPECT_EQ(out, "");
  }
}

// A record of one empty field must not come out as the blank line that a
// reader skips; every record written reads back as it was.
TEST(Writer, EveryRecordReadsBack) {
  const std::vector<std::vector<std::string>> records = {
      {"a"}, {""}, {"b", "c"}, {""}, {"", ""}, {"d"},
  };
  for (bool crlf : {false, true}) {
    std::string out;
    for (const auto& r : records) ASSERT_FALSE(AppendRecord(&out, r, {.use_crlf = crlf}));
    EXPECT_EQ(out.substr(crlf ? 3 : 2, crlf ? 4 : 3), crlf ? "\"\"\r\n" : "\"\"\n") << "one empty field";
    Reader reader(out, {.fields_per_record = -1});
    auto back = reader.ReadAll();
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, records) << crlf;
  }
}

// A job-log row: time, padded message, two file fields, CR LF.
TEST(Writer, JobLogRow) {
  std::ostringstream out;
  {
    Writer w(out, {.use_crlf = true});
    ASSERT_FALSE(w.Write(std::vector<std::string_view>{"2026/12/16 02:05:09", " copy                           ",
                                                       "C:\\in\\a,1.edi", ""}));
    ASSERT_FALSE(w.Flush());
  }
  EXPECT_EQ(out.str(), "2026/12/16 02:05:09,\" copy                           \",\"C:\\in\\a,1.edi\",\r\n");
}

TEST(Writer, BuffersUntilFlushAndReportsWriteErrors) {
  std::ostringstream out;
  Writer w(out);
  ASSERT_FALSE(w.Write(std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(out.str(), "");  // still in the buffer
  ASSERT_FALSE(w.Flush());
  EXPECT_EQ(out.str(), "a,b\n");
  // A full buffer goes out by itself.
  std::string big(5000, 'x');
  ASSERT_FALSE(w.Write(std::vector<std::string>{big}));
  EXPECT_EQ(out.str().size(), 4u + big.size() + 1);

  // A target that refuses: the error comes back and stays.
  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  Writer wb(broken);
  EXPECT_FALSE(wb.Write(std::vector<std::string>{"a"}));
  base::Error err = wb.Flush();
  EXPECT_TRUE(err);
  EXPECT_TRUE(wb.Error());
  EXPECT_TRUE(wb.Write(std::vector<std::string>{"b"}));

  // WriteAll writes and flushes; a string target takes records at once.
  std::string s;
  Writer ws(&s);
  ASSERT_FALSE(ws.WriteAll({{"1", "2"}, {"3", "4"}}));
  EXPECT_EQ(s, "1,2\n3,4\n");
}

TEST(Writer, FileTarget) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    Writer w(f, {.use_crlf = true});
    ASSERT_FALSE(w.Write(std::vector<std::string>{"a b", " c"}));
  }  // flushed when the writer goes
  std::rewind(f);
  char buf[64] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), "a b,\" c\"\r\n");
}

}  // namespace
}  // namespace csv
