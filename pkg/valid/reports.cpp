/*
 * Builds the readable reports of a validation's current file from its items: a text report shared
 * by the txt and console producers, a CSV of one line per item, and an HTML page made of one block
 * per item. Every producer reads the items through Validation::Items and the error type through
 * TypeText, which looks the item's code up in the runtime's errCodes table. The text and HTML
 * producers first build a header piece with the item count, the input's base name and the notes of
 * AckNotes. That header is then written together with the first item's text, and after each write
 * the piece is cleared for the next item. The file name passed to Output is not used by any of
 * these producers.
 */
#include "pkg/valid/reports.hpp"

#include <fmt/printf.h>

#include "pkg/valid/acks.hpp"
#include "pkg/valid/validation.hpp"

namespace valid {

namespace {

// The type text of an item's code; empty for a code the table lacks.
const std::string& TypeText(const Validation& va, const ReportItem& it) {
  // Allocated once and never freed, so the returned reference stays valid for every caller, even
  // late in the process's end.
  static const std::string* none = new std::string();
  auto found = va.runtime.errCodes.find(it.ErrCode);
  return found == va.runtime.errCodes.end() ? *none : found->second;
}

// Only a count of exactly one is singular: 0 gives "0 errors", 2 gives "2 errors".
const char* ErrorWord(size_t n) { return n == 1 ? "error" : "errors"; }

// One write per piece; a failed write is left in the stream's state for the caller to see.
void Put(std::ostream& fd, const std::string& piece) { fd.write(piece.data(), static_cast<std::streamsize>(piece.size())); }

// A CSV field: in double quotes, a double quote inside doubled, so that no
// value can end its field early or shift the columns after it.
void AppendCsvField(std::string& out, std::string_view field) {
  // Example: A"B,C becomes "A""B,C", and a comma or line feed inside the quotes stays part of the
  // field.
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

// Example: {"US", "CA"} gives "[US CA]"; an empty list gives "[]".
std::string ExpectedText(const std::vector<std::string>& expected) {
  std::string out = "[";
  for (size_t i = 0; i < expected.size(); ++i) {
    if (i > 0) out += ' ';
    out += expected[i];
  }
  out += ']';
  return out;
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Each input character is looked at once, so an '&' produced by a reference is never escaped
  // again; "a&b" gives "a&amp;b".
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

void OutputBasic(std::ostream& fd, const Validation& va, bool trace, const std::vector<std::string>& notes) {
  const std::vector<ReportItem>& items = va.Items();
  std::string piece = "---->\n";
  piece += fmt::sprintf("Validation Results: %d %s. Input: %s\n", items.size(), ErrorWord(items.size()),
                        va.InputFileBase);
  // A blank line separates the header from the notes or items that follow.
  piece += "\n";
  for (const std::string& n : notes) piece += "Acknowledgement note: " + n + "\n";
  // The second blank line is written only when there were notes, so a report without notes has a
  // single blank line after its header.
  if (!notes.empty()) piece += "\n";
  if (items.empty()) {
    // No item loop runs here, so the closing marker must be added in this branch.
    piece += "No errors.\n<----\n";
    Put(fd, piece);
    return;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const ReportItem& it = items[i];
    // Items are numbered from 1 in the order Items returns them.
    piece += fmt::sprintf("Error Number: %d\n", i + 1);
    piece += fmt::sprintf("ISA control number: %s\n", it.IsaControl);
    piece += fmt::sprintf("GS control number: %s\n", it.GsControl);
    piece += fmt::sprintf("ST control number: %s\n", it.StControl);
    piece += fmt::sprintf("Segment with error: %s\n", it.SegmId);
    piece += fmt::sprintf("Message: %s\n", it.Msg);
    piece += fmt::sprintf("Error type: %s\n", TypeText(va, it));
    piece += fmt::sprintf("Value: %s\n", it.Value);
    piece += fmt::sprintf("Expected value: %s\n", ExpectedText(it.Expected));
    piece += fmt::sprintf("Error unique id: %s\n", it.UniqueId);
    piece += fmt::sprintf("Segment index: %d\n", it.SegmIndex);
    // Without trace, an item's block ends at its segment index line.
    if (trace) {
      piece += "__Error Trace:\n";
      for (const std::string& entry : it.Trace) {
        piece += entry;
        piece += '\n';
      }
    }
    piece += '\n';
    Put(fd, piece);
    // Cleared so that the header, already written with the first item, is not written again.
    piece.clear();
  }
  Put(fd, "<----\n");
}

base::Error OutputTxt::Output(std::ostream& fd, const std::string&, Validation& va, bool trace) {
  OutputBasic(fd, va, trace, AckNotes(va));
  return {};
}

base::Error OutputConsole::Output(std::ostream& fd, const std::string&, Validation& va, bool trace) {
  OutputBasic(fd, va, trace, AckNotes(va));
  return {};
}

// No header line is written, so a file without items yields an empty report.
base::Error OutputCsv::Output(std::ostream& fd, const std::string&, Validation& va, bool showTrace) {
  std::string line;
  for (const ReportItem& it : va.Items()) {
    line.clear();
    std::string joined;
    if (showTrace) {
      for (size_t i = 0; i < it.Trace.size(); ++i) {
        // Trace entries are joined by '|'; without trace the last field is an empty quoted "".
        if (i > 0) joined += '|';
        joined += it.Trace[i];
      }
    }
    // Kept in a named local because fields holds string_views, which must not point into a
    // temporary.
    const std::string index = std::to_string(it.SegmIndex);
    const std::string_view fields[] = {va.InputFileBase, it.IsaControl, it.GsControl, it.StControl,
                                       it.SegmId,        it.Msg,        TypeText(va, it), it.Value,
                                       index,            joined};
    for (size_t f = 0; f < std::size(fields); ++f) {
      if (f > 0) line += ',';
      AppendCsvField(line, fields[f]);
    }
    line += '\n';
    Put(fd, line);
  }
  return {};
}

namespace {

// Shared by the table of the item's fields and by its trace table.
constexpr char kTableHead[] =
    "<table width='100%' border='0' bordercolor='#DDDDDD' cellpadding='3' cellspacing='0'>";

// The block of one item, its lines joined by line feeds, without a line
// feed at its end.
std::string HtmlBlock(const Validation& va, const ReportItem& it, size_t number, bool showTrace) {
  std::vector<std::string> l;
  // A narrow banner table that holds only the item's number comes before the table of its fields.
  l.push_back("<table width='100' border='0' bordercolor='#DDDDDD' cellpadding='3' cellspacing='0'>");
  l.push_back("<tr bgcolor='#3A3A3A'>");
  l.push_back(fmt::sprintf("<td width='60'><font color='#FFFFFF'><b>%d</b></font></td>", number));
  l.push_back("</tr>");
  l.push_back("</table>");
  l.push_back(kTableHead);
  l.push_back("<tr bgcolor='#B9D5E6'>");
  l.push_back("<td width='30%'>ISA, GS, ST Control Number</td>");
  l.push_back("<td width='10%'>Segment</td>");
  l.push_back("<td width='50%'>Error Type</td>");
  l.push_back("</tr>");
  l.push_back("<tr>");
  l.push_back(fmt::sprintf("<td>%s %s %s</td>", HtmlEscape(it.IsaControl), HtmlEscape(it.GsControl),
                           HtmlEscape(it.StControl)));
  l.push_back(fmt::sprintf("<td>%s</td>", HtmlEscape(it.SegmId)));
  l.push_back(fmt::sprintf("<td>%s</td>", HtmlEscape(TypeText(va, it))));
  l.push_back("</tr>");
  l.push_back("<tr bgcolor='#B9D5E6'>");
  l.push_back("<td>Error Message</td>");
  l.push_back("<td>Data Value</td>");
  l.push_back("<td>Expected Value</td>");
  l.push_back("</tr>");
  l.push_back("<tr>");
  l.push_back(fmt::sprintf("<td>%s</td>", HtmlEscape(it.Msg)));
  l.push_back(fmt::sprintf("<td>%s</td>", HtmlEscape(it.Value)));
  l.push_back(fmt::sprintf("<td>%s</td>", HtmlEscape(ExpectedText(it.Expected))));
  l.push_back("</tr>");
  l.push_back("</table>");
  if (showTrace) {
    l.push_back(kTableHead);
    l.push_back("<tr bgcolor='#B9D5E6' color='#000000'>");
    l.push_back(fmt::sprintf("<td>Segment Index : %d. Error Trace</td>", it.SegmIndex));
    l.push_back("</tr>");
    for (size_t i = 0; i < it.Trace.size(); ++i) {
      std::string entry;
      // The text is escaped first and only then are its blanks turned into &nbsp;, so that runs of
      // spaces are not collapsed by the browser. Example: "N1*ST*A B" gives "N1*ST*A&nbsp;B".
      for (char c : HtmlEscape(it.Trace[i])) {
        if (c == ' ') entry += "&nbsp;";
        else entry += c;
      }
      // Every trace entry but the last is plain; the last one is drawn in red.
      if (i + 1 < it.Trace.size()) {
        l.push_back("<tr><td>&nbsp;&nbsp;&nbsp;&nbsp;" + entry + "</td></tr>");
      } else {
        l.push_back("<tr><td><font color='#BB2424'>&nbsp;&nbsp;&nbsp;&nbsp;" + entry + "</font></td></tr>");
      }
    }
    l.push_back("</table>");
  }
  std::string out;
  // No line feed is added after the last line, so the next block's "<table" directly follows this
  // block's "</table>".
  for (size_t i = 0; i < l.size(); ++i) {
    if (i > 0) out += '\n';
    out += l[i];
  }
  return out;
}

}  // namespace

base::Error OutputHtml::Output(std::ostream& fd, const std::string&, Validation& va, bool showTrace) {
  const std::vector<ReportItem>& items = va.Items();
  std::string piece = "<html><body>\n";
  piece += fmt::sprintf("<p>Validation Results: <b>%d</b> %s. Input: <b>%s</b></p><br /><br />\n", items.size(),
                        ErrorWord(items.size()), HtmlEscape(va.InputFileBase));
  piece += '\n';
  for (const std::string& n : AckNotes(va)) piece += "<p>Acknowledgement note: " + HtmlEscape(n) + "</p>\n";
  if (items.empty()) {
    // The page ends without a line feed after the closing tags.
    piece += "<p>No errors.</p>\n</body></html>";
    Put(fd, piece);
    return {};
  }
  for (size_t i = 0; i < items.size(); ++i) {
    // The first block goes out together with the header built above.
    piece += HtmlBlock(va, items[i], i + 1, showTrace);
    Put(fd, piece);
    piece.clear();
  }
  Put(fd, "</body></html>");
  return {};
}

}  // namespace valid
