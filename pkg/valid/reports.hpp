// The readable reports of a validated file: text, console, CSV and HTML.
// Each lists the items of the file in the order they were recorded; a file
// without items still gets a report that says so. Every item goes out in
// one write of its own, so only one item's text is held at a time and
// console reports of runs at the same time interleave item by item only.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/valid/output.hpp"

namespace valid {

struct Validation;
struct ReportItem;

// The expected values as the reports print them: "[" then the values
// separated by single blanks then "]"; "[]" for none.
std::string ExpectedText(const std::vector<std::string>& expected);

// The text report of the validation's current file, with the notes of its
// acknowledgements (AckNotes) before the items.
void OutputBasic(std::ostream& fd, const Validation& va, bool trace, const std::vector<std::string>& notes = {});

class OutputTxt : public OutputBase {
 public:
  OutputTxt() : OutputBase("txt") {}
  base::Error Output(std::ostream& fd, const std::string& filename, Validation& va, bool trace) override;
};

// The text report on the process's standard output (the run hands it
// std::cout).
class OutputConsole : public OutputBase {
 public:
  OutputConsole() : OutputBase("cli") {}
  base::Error Output(std::ostream& fd, const std::string& filename, Validation& va, bool trace) override;
};

// One line per item, ten fields, each in double quotes (a double quote
// inside doubled), no header; a file without items gives an empty report.
class OutputCsv : public OutputBase {
 public:
  OutputCsv() : OutputBase("csv") {}
  base::Error Output(std::ostream& fd, const std::string& filename, Validation& va, bool showTrace) override;
};

class OutputHtml : public OutputBase {
 public:
  OutputHtml() : OutputBase("html") {}
  base::Error Output(std::ostream& fd, const std::string& filename, Validation& va, bool showTrace) override;
};

// The text with & < > " ' as character references.
std::string HtmlEscape(std::string_view s);

}  // namespace valid
