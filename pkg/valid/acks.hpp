// The acknowledgements of a validated file: TA1 (one interchange
// acknowledgement per received interchange), 997 and 999 (one functional
// group per received group, whose one set acknowledges all the group's
// sets). They are built from the copies of the file's envelope segments and
// its findings, with control numbers of their own from "controlnum.json".
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "lib/base/error.hpp"
#include "pkg/valid/output.hpp"

namespace valid {

struct Validation;

// The 997 or 999 (`transaction`) of the validation's current file: one
// interchange per received interchange, one group per received group with
// one set that acknowledges the group's sets. The group is one of
// acknowledgements ("FA") of the acknowledgement's own version (a 997 the
// received release, a 999 its guide). Envelope faults are answered with
// their codes (AK5/IK5 of a set, AK9 of a group); an interchange, group or
// set without its trailer is closed all the same. With AK3 set, one
// AK3/IK3 per segment in error with an AK4/IK4 per element error. Separators
// that cannot carry an acknowledgement are replaced (see AckNotes).
base::Error Output99X(std::ostream& file, Validation& validation, bool trace, int transaction);

// What the acknowledgements of the validation's current file answer: its
// interchanges (each with a TA1), and the groups a 997 or 999 answers (not
// those of functional acknowledgements received, GS01 "FA") with the
// interchanges that hold them.
struct AckCounts {
  int64_t interchanges = 0;
  int64_t groups = 0;
  int64_t answered = 0;  // interchanges with a group answered
};
AckCounts CountAnswered(const Validation& validation);

// Whether the validation's current file holds a group that a 997 or 999
// can acknowledge; without one, none is written.
bool HasGroup(const Validation& validation);

class Output997 : public OutputBase {
 public:
  Output997() : OutputBase("997") {}
  base::Error Output(std::ostream& file, const std::string& fileName, Validation& validation, bool trace) override;
};

class Output999 : public OutputBase {
 public:
  Output999() : OutputBase("999") {}
  base::Error Output(std::ostream& file, const std::string& fileName, Validation& validation, bool trace) override;
};

// One interchange with a TA1 per received ISA, also for a file with
// envelope errors: "R" with the note code of the interchange's first fault
// (an IEA of its own included), else "A" "000"; substitutions do not
// apply.
class OutputTa1 : public OutputBase {
 public:
  OutputTa1() : OutputBase("ta1") {}
  base::Error Output(std::ostream& file, const std::string& fileName, Validation& validation, bool trace) override;
};

// What the reports say of the acknowledgements chosen for the
// validation's current file: separators put in place of received ones that
// cannot carry an acknowledgement, and received values that do not fit the
// elements they are echoed into, with what is written instead.
std::vector<std::string> AckNotes(Validation& validation);

// The fixed width of ISA element `element` (1 to 16); 0 for any other.
size_t IsaWidth(int element);

}  // namespace valid
