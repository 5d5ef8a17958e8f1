// The guide against the code: its tables of task members, of file-operation
// actions, preset schedules, validator formats, item-script operations and
// built-in scripts are read from the Markdown and compared with what the
// job server, the validation and the script engine hold, and every link
// between its pages and to the examples must lead somewhere.
//
// A table that the test reads is marked by a comment on the line before it:
// "<!-- fields: <task key> -->" (or "Options") for a member table, whose
// columns are member, type, default, meaning; "<!-- values: <name> -->" for
// the other tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lib/files/path.hpp"
#include "pkg/serv/fileop.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/schedule_times.hpp"
#include "pkg/serv/tasks.hpp"
#include "pkg/valid/validation.hpp"
#include "rirozore/pkg/tscript/program.hpp"
#include "rirozore/pkg/tscript/tscript.hpp"

namespace {

namespace fs = std::filesystem;

struct Table {
  std::string where;  // page and line, for messages
  std::vector<std::vector<std::string>> rows;  // without the header and the rule
};

std::string Trim(std::string s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// The cells of a table row; "\|" is a bar inside a cell.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  std::string s = Trim(line);
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (s[i] == '|') {
      cells.push_back(Trim(cell));
      cell.clear();
    } else {
      cell += s[i];
    }
  }
  return cells;
}

std::vector<fs::path> Pages() {
  std::vector<fs::path> pages;
  for (const auto& e : fs::directory_iterator(files::Path(VN_SOURCE_DIR))) {
    if (e.path().extension() == ".md") pages.push_back(e.path());
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

std::vector<std::string> Lines(const fs::path& page) {
  std::ifstream in(page, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every marked table of the guide, by "fields: x" or "values: x".
std::multimap<std::string, Table> MarkedTables() {
  static const std::regex mark(R"(^<!-- ((fields|values): [^>]*[^ ]) -->\s*$)");
  std::multimap<std::string, Table> out;
  for (const fs::path& page : Pages()) {
    std::vector<std::string> lines = Lines(page);
    for (size_t i = 0; i < lines.size(); ++i) {
      std::smatch m;
      if (!std::regex_match(lines[i], m, mark)) continue;
      Table t;
      t.where = files::Utf8(page.filename()) + ":" + std::to_string(i + 1);
      // The header and the rule, then the rows up to the first line that is
      // not part of the table.
      size_t j = i + 3;
      for (; j < lines.size() && Trim(lines[j]).starts_with("|"); ++j) t.rows.push_back(Cells(lines[j]));
      EXPECT_TRUE(i + 2 < lines.size() && Trim(lines[i + 2]).starts_with("|---")) << t.where << ": no table after the mark";
      out.emplace(m[1].str(), std::move(t));
    }
  }
  return out;
}

// The one table marked `mark`.
Table Marked(const std::string& mark) {
  auto tables = MarkedTables();
  auto [a, b] = tables.equal_range(mark);
  EXPECT_EQ(std::distance(a, b), 1) << "the guide should have exactly one table marked " << mark;
  return a == b ? Table{} : a->second;
}

// The text of a cell written as code ("`x`"), else none.
std::optional<std::string> Code(const std::string& cell) {
  if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') return cell.substr(1, cell.size() - 2);
  return std::nullopt;
}

// A text written in double quotes inside code ("`\"x\"`"), else none.
std::optional<std::string> QuotedCode(const std::string& cell) {
  auto code = Code(cell);
  if (!code || code->size() < 2 || code->front() != '"' || code->back() != '"') return std::nullopt;
  return code->substr(1, code->size() - 2);
}

std::string TypeName(serv::Kind k) {
  switch (k) {
    case serv::Kind::kText: return "text";
    case serv::Kind::kBool: return "boolean";
    case serv::Kind::kInt: return "integer";
    case serv::Kind::kTextList: return "list of texts";
  }
  return "?";
}

// The default a member table gives, as the value of a fresh record shows it.
std::string DefaultText(const serv::Field& f, const void* owner) {
  switch (f.kind) {
    case serv::Kind::kText: {
      const auto& v = f.Ref<std::string>(owner);
      return v.empty() ? "empty" : "`\"" + v + "\"`";
    }
    case serv::Kind::kBool: return f.Ref<bool>(owner) ? "`true`" : "`false`";
    case serv::Kind::kInt: return "`" + std::to_string(f.Ref<int64_t>(owner)) + "`";
    case serv::Kind::kTextList: return f.Ref<std::vector<std::string>>(owner).empty() ? "`[]`" : "(a list)";
  }
  return "?";
}

// The rows of a member table against a record's member table: every member
// once, in file order, with its JSON type and its default.
void ExpectMembers(const std::string& mark, std::span<const serv::Field> fields, const void* fresh) {
  Table t = Marked(mark);
  std::vector<std::string> listed, want;
  for (const auto& row : t.rows) {
    ASSERT_GE(row.size(), 4u) << t.where;
    auto name = Code(row[0]);
    ASSERT_TRUE(name) << t.where << ": the member " << row[0] << " should be written as code";
    listed.push_back(*name);
  }
  for (const serv::Field& f : fields) want.emplace_back(f.name);
  ASSERT_EQ(listed, want) << t.where << ": the members of " << mark << ", in job-file order";
  for (size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(t.rows[i][1], TypeName(fields[i].kind)) << t.where << ": the type of " << fields[i].name;
    EXPECT_EQ(t.rows[i][2], DefaultText(fields[i], fresh)) << t.where << ": the default of " << fields[i].name;
  }
}

TEST(Guide, MemberTablesMatchTheJobFile) {
  serv::Options options;
  ExpectMembers("fields: Options", serv::Options::Fields(), &options);
  std::set<std::string> keys;
  for (std::string_view key : serv::TaskTypeKeys()) {
    if (key == "varnel1") continue;  // read as "varnel2", never written
    keys.emplace(key);
    auto rec = serv::NewRecord(key);
    ASSERT_TRUE(rec) << key;
    SCOPED_TRACE(std::string(key));
    ExpectMembers("fields: " + std::string(key), rec->Fields(), static_cast<const serv::Record*>(rec.get()));
  }
  // No table for a task type that does not exist.
  for (const auto& [mark, table] : MarkedTables()) {
    if (!mark.starts_with("fields: ") || mark == "fields: Options") continue;
    EXPECT_TRUE(keys.contains(mark.substr(8))) << table.where << ": no task type " << mark.substr(8);
  }
}

TEST(Guide, FileOperationActions) {
  Table t = Marked("values: fileop Action");
  ASSERT_EQ(t.rows.size(), 6u) << t.where;
  for (size_t i = 0; i < t.rows.size(); ++i) {
    EXPECT_EQ(t.rows[i][0], std::to_string(i)) << t.where;
    EXPECT_EQ(t.rows[i][1], serv::fopName(static_cast<serv::Op>(i))) << t.where;
  }
  EXPECT_EQ(serv::fopName(6), "") << "a seventh action is missing from the guide";
}

TEST(Guide, SchedulePresets) {
  Table t = Marked("values: schedule presets");
  ASSERT_EQ(t.rows.size(), serv::ScheduleTimes.size()) << t.where;
  for (size_t i = 0; i < t.rows.size(); ++i) {
    EXPECT_EQ(Code(t.rows[i][0]).value_or(t.rows[i][0]), serv::ScheduleTimes[i].Cron) << t.where << " row " << i;
    EXPECT_EQ(t.rows[i][1], serv::ScheduleTimes[i].Text) << t.where << " row " << i;
  }
}

TEST(Guide, ValidatorFormats) {
  Table t = Marked("values: validator Format");
  auto flags = [](const valid::Validation& v) {
    return std::vector<bool>{v.OutHTML, v.OutTxt, v.OutCSV, v.Out997, v.Out999, v.OutTA1, v.OutCLI};
  };
  std::set<std::vector<bool>> seen;
  for (const auto& row : t.rows) {
    auto token = Code(row[0]);
    ASSERT_TRUE(token) << t.where << ": " << row[0];
    valid::Validation v = valid::NewValidation();
    v.SetOutputFormat(*token);
    auto set = flags(v);
    EXPECT_EQ(std::count(set.begin(), set.end(), true), 1) << t.where << ": " << *token << " sets one output";
    seen.insert(set);
    if (*token != "cli") {
      EXPECT_EQ(row[2], "`." + *token + "`") << t.where << ": the extension of " << *token;
    }
  }
  EXPECT_EQ(seen.size(), 7u) << t.where << ": every output once";
}

// Every member that names a folder or file of the machine is in the table
// of what it means when left empty, under its task's key.
TEST(Guide, EmptyFolderMembers) {
  Table t = Marked("values: empty folder members");
  std::set<std::pair<std::string, std::string>> listed;
  static const std::regex code("`([^`]+)`");
  for (const auto& row : t.rows) {
    ASSERT_GE(row.size(), 3u) << t.where;
    std::smatch key;
    ASSERT_TRUE(std::regex_search(row[0], key, code)) << t.where << ": " << row[0];
    auto rec = serv::NewRecord(key[1].str());
    ASSERT_TRUE(rec) << t.where << ": no task type " << key[1];
    for (std::sregex_iterator it(row[1].begin(), row[1].end(), code), end; it != end; ++it) {
      std::string member = (*it)[1].str();
      auto fields = rec->Fields();
      EXPECT_TRUE(std::any_of(fields.begin(), fields.end(), [&](const serv::Field& f) { return f.name == member; }))
          << t.where << ": " << key[1] << " has no member " << member;
      listed.emplace(key[1].str(), member);
    }
  }
  for (std::string_view key : serv::TaskTypeKeys()) {
    auto rec = serv::NewRecord(key);
    for (const serv::Field& f : rec->Fields()) {
      if (f.holds != serv::Holds::kPath) continue;
      EXPECT_TRUE(listed.contains({std::string(key), std::string(f.name)}))
          << t.where << ": what an empty " << f.name << " of a " << key << " task means";
    }
  }
}

TEST(Guide, ScriptOperationsAndTheirExamples) {
  Table t = Marked("values: script operations");
  std::set<std::string> listed, want;
  for (const auto& m : tscript::kMembers) {
    if (m.arity >= 0) want.emplace(m.name);
  }
  int run = 0;
  for (const auto& row : t.rows) {
    ASSERT_EQ(row.size(), 5u) << t.where;
    auto op = Code(row[0]);
    ASSERT_TRUE(op) << t.where << ": " << row[0];
    listed.insert(*op);
    auto script = Code(row[2]);
    ASSERT_TRUE(script) << t.where << ": the example of " << *op;
    EXPECT_NE(script->find("." + *op), std::string::npos) << t.where << ": the example of " << *op << " calls it";
    EXPECT_TRUE(tscript::Parse(1, *script)) << t.where << ": " << *script;
    // Examples whose result is a text are run; the others depend on the
    // clock or on the segments written.
    auto result = QuotedCode(row[4]);
    if (!result) continue;
    auto input = QuotedCode(row[3]);
    ASSERT_TRUE(input) << t.where << ": the value of " << *script;
    auto scripts = tscript::New();
    auto got = scripts->CompileAndTest(*script, *input);
    ASSERT_TRUE(got) << t.where << ": " << *script << ": " << got.error().message();
    EXPECT_EQ(*got, *result) << t.where << ": " << *script << " on \"" << *input << "\"";
    ++run;
  }
  EXPECT_EQ(listed, want) << t.where << ": every operation of the scripts, and no other";
  EXPECT_GE(run, 20) << t.where << ": examples with a result";
}

TEST(Guide, BuiltInScripts) {
  Table t = Marked("values: built-in scripts");
  ASSERT_EQ(t.rows.size(), std::size(tscript::CommonFuncs)) << t.where;
  for (size_t i = 0; i < t.rows.size(); ++i) {
    EXPECT_EQ(Code(t.rows[i][0]).value_or(""), tscript::CommonFuncs[i].name) << t.where;
    EXPECT_EQ(Code(t.rows[i][1]).value_or(""), tscript::CommonFuncs[i].script) << t.where;
  }
}

// The anchor a heading gets: lower case, blanks as dashes, punctuation other
// than dashes and underscores dropped.
std::string Anchor(const std::string& heading) {
  std::string out;
  for (char c : heading) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (c == ' ') {
      out += '-';
    }
  }
  return out;
}

std::set<std::string> Anchors(const fs::path& page) {
  std::set<std::string> out;
  for (const std::string& line : Lines(page)) {
    if (!line.starts_with("#")) continue;
    out.insert(Anchor(Trim(line.substr(line.find_first_not_of('#')))));
  }
  return out;
}

TEST(Guide, LinksLeadSomewhere) {
  static const std::regex link(R"(\]\(([^)\s]+)\))");
  int checked = 0;
  for (const fs::path& page : Pages()) {
    std::vector<std::string> lines = Lines(page);
    for (size_t i = 0; i < lines.size(); ++i) {
      for (std::sregex_iterator it(lines[i].begin(), lines[i].end(), link), end; it != end; ++it) {
        std::string target = (*it)[1].str();
        if (target.starts_with("http:") || target.starts_with("https:")) continue;
        std::string where = files::Utf8(page.filename()) + ":" + std::to_string(i + 1) + ": " + target;
        std::string file = target.substr(0, target.find('#'));
        std::string anchor = target.find('#') == std::string::npos ? "" : target.substr(target.find('#') + 1);
        fs::path to = file.empty() ? page : page.parent_path() / files::Path(file);
        EXPECT_TRUE(fs::exists(to)) << where;
        if (!anchor.empty() && fs::exists(to)) {
          EXPECT_TRUE(Anchors(to).contains(anchor)) << where << ": no such heading";
        }
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 50);
}

}  // namespace
