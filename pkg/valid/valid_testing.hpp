// Test helpers of the validation: interchanges made of segment texts, the
// check of one file and its items in a short form.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lib/files/testing.hpp"
#include "pkg/valid/runner.hpp"
#include "pkg/valid/validation.hpp"

namespace valid::testing {

// An ISA of the fixed layout (sender and receiver padded to 15, control
// number 9 digits), with the given release and separators.
inline std::string Isa(const std::string& control = "000000001", const std::string& version = "00401",
                       char elem = '*', char sub = ':', char term = '~') {
  std::string s = fmt::format("ISA*00*{:10}*00*{:10}*ZZ*{:15}*ZZ*{:15}*260314*1200*U*{}*{}*0*P*{}{}", "", "",
                              "SENDER", "RECEIVER", version, control, sub, term);
  for (char& c : s) {
    if (c == '*') c = elem;
  }
  return s;
}

// A transaction set: ST, the body, and an SE that counts them.
inline std::vector<std::string> Set(const std::string& number, const std::vector<std::string>& body,
                                    const std::string& control = "0001", const std::string& st03 = "") {
  std::vector<std::string> out{"ST*" + number + "*" + control + (st03.empty() ? "" : "*" + st03)};
  out.insert(out.end(), body.begin(), body.end());
  out.push_back(fmt::format("SE*{}*{}", body.size() + 2, control));
  return out;
}

// A whole interchange of one group holding the given sets.
inline std::string Interchange(const std::vector<std::vector<std::string>>& sets, const std::string& gs01 = "PO",
                               const std::string& gs08 = "004010", const std::string& eol = "") {
  std::string out = Isa("000000001", gs08.substr(0, 5));
  out += eol;
  out += "GS*" + gs01 + "*SENDER*RECEIVER*20260314*1200*1*X*" + gs08 + "~" + eol;
  for (const auto& set : sets) {
    for (const std::string& s : set) out += s + "~" + eol;
  }
  out += fmt::format("GE*{}*1~", sets.size()) + eol + "IEA*1*000000001~" + eol;
  return out;
}

// An item as one line: tag, code and message, then " =" and the value and
// the expected values in brackets when there are any.
inline std::string Show(const ReportItem& it) {
  std::string s = it.SegmId + " " + it.ErrCode + " " + it.Msg;
  if (!it.Value.empty()) s += " =" + it.Value;
  if (!it.Expected.empty()) s += " [" + fmt::format("{}", fmt::join(it.Expected, " ")) + "]";
  return s;
}

inline std::vector<std::string> Shown(const Validation& v) {
  std::vector<std::string> out;
  for (const ReportItem& it : v.Items()) out.push_back(Show(it));
  return out;
}

// Checks a file of the given bytes; the items are in `v`.
struct Check {
  files::testing::TempDir dir;
  Validation v = NewValidation();
  std::unique_ptr<Runner> runner;
  base::Error err;

  base::Error Run(const std::string& bytes, const std::string& name = "in.edi") {
    v.runtime = Runtime();
    runner = NewRunner(v);
    err = runner->MainValidate(dir.Write(name, bytes));
    return err;
  }
  std::vector<std::string> Items() const { return Shown(v); }
};

// Set numbers for the small databases of the tests: the schema cache lives
// for the process, so each small schema gets a number of its own.
inline std::string FreshSetNumber() {
  static std::atomic<int> next{100};
  return std::to_string(next++);
}

}  // namespace valid::testing
