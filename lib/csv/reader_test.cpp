/*
 * Checks the CSV Reader three ways: against tables of inputs paired with the expected records or
 * the exact error text, through its record-by-record calls, and across memory, stream and FILE
 * sources. Table cases all go through CheckCase, which reads the whole input with ReadAll. The
 * larger inputs are built with AppendRecord, so these tests also depend on the writer and reader
 * agreeing. The last test swaps files with Python's csv module in both directions and is skipped
 * where no python3 is found.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "lib/csv/csv.hpp"
#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"

namespace csv {
namespace {

using Records = std::vector<std::vector<std::string>>;

struct Case {
  const char* name;
  std::string input;
  ReaderOptions options;
  Records want;
  std::string error;  // the whole error text, when reading fails
};

// A non-empty error selects the failure branch, where `want` is ignored. Otherwise the records
// must match exactly, with fields compared byte for byte.
void CheckCase(const Case& c) {
  Reader r(c.input, c.options);
  auto got = r.ReadAll();
  if (!c.error.empty()) {
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), c.error) << c.name;
    return;
  }
  // On an unexpected failure the reader's message is added to the output, so the broken case shows
  // why it failed.
  ASSERT_TRUE(got) << c.name << ": " << got.error().message();
  EXPECT_EQ(*got, c.want) << c.name;
}

TEST(Reader, RecordsTable) {
  const ReaderOptions trim{.trim_leading_space = true};
  const ReaderOptions any_count{.fields_per_record = -1};
  const ReaderOptions lazy{.lazy_quotes = true};
  // Line ends are handled differently by position. A CR at the very end of input is dropped
  // ("final cr dropped"), but a lone CR inside a line stays in the field ("bare cr is data").
  // "empty quoted fields" needs any_count because its records hold two fields and then one.
  const Case cases[] = {
      {"simple", "a,b,c\n", {}, {{"a", "b", "c"}}},
      {"crlf", "a,b\r\nc,d\r\n", {}, {{"a", "b"}, {"c", "d"}}},
      {"no final line end", "a,b,c", {}, {{"a", "b", "c"}}},
      {"final cr dropped", "a,b\r", {}, {{"a", "b"}}},
      {"bare cr is data", "a,b\rc,d\r\n", {}, {{"a", "b\rc", "d"}}},
      {"blank lines skipped", "\na,b,c\n\n\r\nd,e,f\n\n", {}, {{"a", "b", "c"}, {"d", "e", "f"}}},
      {"empty input", "", {}, {}},
      {"quoted",
       "\"aaa\",\"bb\nb\",\"ccc\"\n\"a,a\",\"b\"\"bb\",\"ccc\"\nzzz,yyy,xxx\n",
       {},
       {{"aaa", "bb\nb", "ccc"}, {"a,a", "b\"bb", "ccc"}, {"zzz", "yyy", "xxx"}}},
      {"multi-line fields", "\"two\nline\",\"one line\",\"three\nline\nfield\"\n", {},
       {{"two\nline", "one line", "three\nline\nfield"}}},
      {"crlf inside quotes reads as lf", "\"a\r\nb\",\"c\rd\"\r\n", {}, {{"a\nb", "c\rd"}}},
      {"blank line inside quotes kept", "\"a\n\nb\",c\n", {}, {{"a\n\nb", "c"}}},
      {"empty quoted fields", "\"\",\"\"\n\"\"\n", any_count, {{"", ""}, {""}}},
      {"leading blanks kept", " a,  b,\t c\n", {}, {{" a", "  b", "\t c"}}},
      {"leading blanks trimmed", " a,  b,\t c\n", trim, {{"a", "b", "c"}}},
      {"trim before quotes", " \"a\",\" b\",c", trim, {{"a", " b", "c"}}},
      {"trim unicode space", "\xc2\xa0x,\xe3\x80\x80y\n", trim, {{"x", "y"}}},
      {"trailing comma", "a,b,c,\n", {}, {{"a", "b", "c", ""}}},
      {"trailing comma at end", "a,b,c,", {}, {{"a", "b", "c", ""}}},
      {"trailing comma and blank trimmed", "a,b,c, \n", trim, {{"a", "b", "c", ""}}},
      {"trailing blank kept", "a,b,c, \n", {}, {{"a", "b", "c", " "}}},
      {"trimmed last line", "a,b,c\nd,e,f\ng,hi,", trim, {{"a", "b", "c"}, {"d", "e", "f"}, {"g", "hi", ""}}},
      {"semicolon", "a;b;c\n", {.comma = ';'}, {{"a", "b", "c"}}},
      {"tab", "a\tb,c\t\"d\te\"\n", {.comma = '\t'}, {{"a", "b,c", "d\te"}}},
      {"multibyte separator", "a\xc2\xa7\"b\xc2\xa7\"\xc2\xa7" "c\n", {.comma = U'\u00a7'}, {{"a", "b\xc2\xa7", "c"}}},
      {"comments", "#1,2,3\na,b,c\n#comment", {.comment = '#'}, {{"a", "b", "c"}}},
      {"no comments", "#1,2,3\na,b,c", {}, {{"#1", "2", "3"}, {"a", "b", "c"}}},
      {"varying counts", "a,b,c\nd,e\n\nf\n", any_count, {{"a", "b", "c"}, {"d", "e"}, {"f"}}},
      {"lazy quotes", "a \"word\",\"1\"2\",a\",\"b", lazy, {{"a \"word\"", "1\"2", "a\"", "b"}}},
      {"lazy bare quotes", "a \"word\",\"1\"2\",a\"", lazy, {{"a \"word\"", "1\"2", "a\""}}},
      {"lazy doubled in unquoted", "a\"\"b,c", lazy, {{"a\"\"b", "c"}}},
      {"lazy unclosed at end", "\"abc", lazy, {{"abc"}}},
      {"non-ASCII and bytes", "gr\xc3\xbc\xc3\x9f,\xff\xfe\n", {}, {{"gr\xc3\xbc\xc3\x9f", "\xff\xfe"}}},
  };
  for (const Case& c : cases) CheckCase(c);
}

TEST(Reader, ErrorsTable) {
  const Case cases[] = {
      {"bare quote", "a \"word\",\"b\"", {}, {}, "parse error on line 1, column 3: bare \" in non-quoted-field"},
      {"doubled quote unquoted", "a\"\"b,c", {}, {}, "parse error on line 1, column 2: bare \" in non-quoted-field"},
      {"quote after field", "\"a word\",b\"", {}, {}, "parse error on line 1, column 11: bare \" in non-quoted-field"},
      {"extraneous quote", "\"a \"word\",\"b\"", {}, {},
       "parse error on line 1, column 4: extraneous or missing \" in quoted-field"},
      {"unclosed quote", "\"abc", {}, {}, "parse error on line 1, column 5: extraneous or missing \" in quoted-field"},
      {"unclosed quote after lf", "\"abc\n", {}, {},
       "parse error on line 1, column 6: extraneous or missing \" in quoted-field"},
      {"odd quotes", "\"\"\"\"\"\"\"", {}, {},
       "parse error on line 1, column 8: extraneous or missing \" in quoted-field"},
      {"fault on a later line of the record", "a,\"b\nc\"d,e", {}, {},
       "record on line 1; parse error on line 2, column 2: extraneous or missing \" in quoted-field"},
      {"fault on a later record", "a,b\nc,\"d\"e\n", {}, {},
       "parse error on line 2, column 5: extraneous or missing \" in quoted-field"},
      {"field count from the first record", "a,b,c\nd,e", {}, {}, "record on line 2: wrong number of fields"},
      {"field count given", "a,b,c", {.fields_per_record = 2}, {}, "record on line 1: wrong number of fields"},
      {"field count line numbers count every line", "a,b\n\n\"x\ny\",z\nc\n", {}, {},
       "record on line 5: wrong number of fields"},
      {"bad separator", "a,b", {.comma = '"'}, {}, "csv: invalid field or comment delimiter"},
      {"separator is comment", "a,b", {.comma = ',', .comment = ','}, {}, "csv: invalid field or comment delimiter"},
  };
  for (const Case& c : cases) CheckCase(c);
}

TEST(Reader, KindsEndAndPositions) {
  // The four lines are 2 fields, 1 field, a faulty quote, then leading blanks with a quoted field.
  // Any field count is allowed, so only the third line fails.
  Reader r("a,b\nc\n\"x\"y\n  p,\"q\"\n", {.fields_per_record = -1});
  std::vector<std::string> rec;
  ASSERT_FALSE(r.Read(&rec));
  // With -1 given, reading a record leaves FieldsPerRecord at -1 rather than fixing it to that
  // record's count.
  EXPECT_EQ(r.FieldsPerRecord(), -1);
  ASSERT_FALSE(r.Read(&rec));
  EXPECT_EQ(rec, std::vector<std::string>{"c"});
  base::Error err = r.Read(&rec);
  EXPECT_TRUE(base::Is(err, ErrQuote())) << err.message();
  // Reading goes on after a faulty line.
  std::vector<std::string_view> views;
  ASSERT_FALSE(r.ReadViews(&views));
  EXPECT_EQ(views, (std::vector<std::string_view>{"  p", "q"}));
  // FieldPos gives (line, column) for a field of the last record. The kept blanks put "  p" at
  // column 1. The quoted "q" is reported at column 5, where its opening quote stands: blank 1,
  // blank 2, p 3, comma 4, quote 5.
  EXPECT_EQ(r.FieldPos(0), std::make_pair(int64_t{4}, int64_t{1}));
  EXPECT_EQ(r.FieldPos(1), std::make_pair(int64_t{4}, int64_t{5}));
  // End keeps coming back on every read once the input is used up, not just the first time.
  EXPECT_TRUE(base::Is(r.Read(&rec), End()));
  EXPECT_TRUE(base::Is(r.Read(&rec), End()));
  EXPECT_EQ(End().message(), "EOF");
  // 19 is the whole input: 4 + 2 + 5 + 8 bytes for its four lines.
  EXPECT_EQ(r.InputOffset(), 19);

  // A wrong field count still yields the record, and the next one reads.
  Reader counted("a,b\nc\nd,e\n");
  ASSERT_FALSE(counted.Read(&rec));
  err = counted.Read(&rec);
  EXPECT_TRUE(base::Is(err, ErrFieldCount()));
  EXPECT_EQ(rec, std::vector<std::string>{"c"});
  ASSERT_FALSE(counted.Read(&rec));
  EXPECT_EQ(rec, (std::vector<std::string>{"d", "e"}));
}

// Text big enough to cross the stream buffer many times, with a field far
// longer than the buffer, read from a stream, a FILE and memory alike.
TEST(Reader, StreamsReadLikeMemory) {
  std::string text;
  Records want;
  // A fixed seed makes the field lengths the same on every run.
  std::mt19937 rng(7);
  for (int i = 0; i < 6000; ++i) {
    // The third field holds a quote, a comma and a line break, so every record has a quoted field
    // that runs over two lines.
    std::vector<std::string> rec = {std::to_string(i), std::string(rng() % 40, 'x'), "q\"uo,te\nd"};
    // Record 777 gets a 300000-byte field with a line break inside, far longer than any stream
    // buffer.
    if (i == 777) rec[1] = std::string(300000, 'L') + "\n" + std::string(1000, 'M');
    // Record ends alternate between CR LF and LF, so the reader sees both in one input.
    ASSERT_FALSE(AppendRecord(&text, rec, {.use_crlf = (i % 2) == 0}));
    want.push_back(rec);
  }
  auto mem = Reader(text).ReadAll();
  ASSERT_TRUE(mem) << mem.error().message();
  EXPECT_EQ(*mem, want);

  std::istringstream in(text);
  Reader from_stream(in);
  auto streamed = from_stream.ReadAll();
  ASSERT_TRUE(streamed) << streamed.error().message();
  EXPECT_TRUE(*streamed == want);
  // After a streamed read, InputOffset counts every byte consumed, the same as the text length.
  EXPECT_EQ(from_stream.InputOffset(), static_cast<int64_t>(text.size()));

  // Views of a record stay whole until the next read, also where a quoted
  // field after them goes on over lines that the buffer moves to read.
  std::istringstream in_views(text);
  Reader viewed(in_views);
  std::vector<std::string_view> views;
  std::size_t n = 0;
  // ReadViews returns an error, the end, once the records run out. ASSERT_LT stops the loop before
  // want[n] could be read past its size.
  for (; !viewed.ReadViews(&views); ++n) {
    ASSERT_LT(n, want.size());
    ASSERT_EQ(std::vector<std::string>(views.begin(), views.end()), want[n]) << "record " << n;
  }
  EXPECT_EQ(n, want.size());

  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  Reader from_file(f);
  auto filed = from_file.ReadAll();
  // The file is closed only after ReadAll has returned, since the reader reads from it until then.
  std::fclose(f);
  ASSERT_TRUE(filed) << filed.error().message();
  EXPECT_TRUE(*filed == want);

  // Errors carry the same positions when streamed.
  std::istringstream bad("a,b\nc,\"d\"e\n");
  auto err = Reader(bad).ReadAll();
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "parse error on line 2, column 5: extraneous or missing \" in quoted-field");
}

// What we write, another CSV implementation reads as the same records, and
// the other way round.
TEST(Reader, AgreesWithPythonCsv) {
  const char* python = "/usr/bin/python3";
  std::error_code ec;
  // Both a POSIX path style and an installed interpreter are needed to run the script by path.
  if (files::kNativeStyle != files::Style::kPosix || !std::filesystem::exists(python, ec)) {
    GTEST_SKIP() << "no python3 to compare with";
  }
  files::testing::TempDir dir;
  std::mt19937 rng(42);
  // The characters include separators, quotes, CR, LF, leading blanks, a two-byte UTF-8 letter, a
  // backslash and a dot, so random fields hit most quoting rules.
  const std::string alphabet[] = {"a", "b", " ", "\t", ",", "\"", "\n", "\r", "\xc3\xa9", "\\", ".", "x"};
  Records recs;
  for (int i = 0; i < 300; ++i) {
    // Each record has 2 to 5 fields, and each field 0 to 7 characters, so empty fields occur too.
    std::vector<std::string> rec(2 + rng() % 4);
    for (std::string& f : rec) {
      int len = static_cast<int>(rng() % 8);
      for (int k = 0; k < len; ++k) f += alphabet[rng() % std::size(alphabet)];
    }
    recs.push_back(rec);
  }
  std::string ours;
  // Written with default options, so records end in LF.
  for (const auto& r : recs) ASSERT_FALSE(AppendRecord(&ours, r));
  std::string in = dir.Write("ours.csv", ours);
  nlohmann::json j = recs;
  std::string want_json = dir.Write("want.json", j.dump());

  // The script reads our CSV into got.json, and writes the records from want.json as theirs.csv
  // with Python's writer.
  const std::string script = dir.Write("x.py",
                                       "import csv, json, sys\n"
                                       "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                       "    got = list(csv.reader(f))\n"
                                       "json.dump(got, open(sys.argv[2], 'w'))\n"
                                       "recs = json.load(open(sys.argv[3]))\n"
                                       "with open(sys.argv[4], 'w', newline='', encoding='utf-8') as f:\n"
                                       "    csv.writer(f).writerows(recs)\n");
  std::string got_json = dir.At("got.json");
  std::string theirs = dir.At("theirs.csv");
  std::string cmd = std::string(python) + " " + script + " " + in + " " + got_json + " " + want_json + " " + theirs;
  // A zero exit status means both directions completed. The command is printed if not.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  Records read_by_python = nlohmann::json::parse(files::testing::ReadAll(got_json)).get<Records>();
  EXPECT_EQ(read_by_python, recs);

  // Python ends its records with CR LF and keeps line breaks in quotes as
  // they are; a CR LF inside a field reads back as LF here.
  std::string theirs_text = files::testing::ReadAll(theirs);
  // Any field count is allowed because the random records have 2 to 5 fields each.
  auto read_by_us = Reader(theirs_text, {.fields_per_record = -1}).ReadAll();
  ASSERT_TRUE(read_by_us) << read_by_us.error().message();
  Records expected = recs;
  // A CR is dropped only when an LF follows it, so "a\r\nb\r" becomes "a\nb\r". This mirrors how
  // the reader turns CR LF inside quotes into LF while keeping a lone CR.
  for (auto& r : expected) {
    for (auto& f : r) {
      std::string lf;
      for (std::size_t k = 0; k < f.size(); ++k) {
        if (!(f[k] == '\r' && k + 1 < f.size() && f[k + 1] == '\n')) lf += f[k];
      }
      f = lf;
    }
  }
  // The sizes are checked first so that the indexing below stays in range, and a mismatch is
  // reported per record.
  ASSERT_EQ(read_by_us->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*read_by_us)[i], expected[i]) << "record " << i;
  }
}

}  // namespace
}  // namespace csv
