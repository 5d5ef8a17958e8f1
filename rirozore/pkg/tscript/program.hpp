// The compiled form of a script and the parts that the parser and the
// evaluator share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rirozore/pkg/tscript/tscript.hpp"

namespace tscript {

enum class Kind : uint8_t { kNone, kString, kInt, kBool, kControlNums, kContext };
enum class Param : uint8_t { kText, kInteger };

// What a name after a dot means on the script itself: a field or an
// operation. The order is that of kMembers.
enum Member : int8_t {
  kUnknownMember = -1,
  kInput,
  kID,
  kControlNum,
  kControlNumGen,
  kFirstOp,
  kEcho = kFirstOp,
  kToLowerCase,
  kToUpperCase,
  kTrimPrefix,
  kTrimSuffix,
  kTrimSpace,
  kSubstitute,
  kRepeatHeaderField,
  kFixedSpaceRight,
  kFixedZeroRight,
  kFixedSpaceLeft,
  kFixedZeroLeft,
  kGet,
  kSet,
  kReset,
  kEDIDateYYMMDD,
  kEDIDateCCYYMMDD,
  kEDITimeHHMM,
  kEDITimeHHMMSS,
  kSECount,
  kGECount,
  kIEACount,
  kISAControlNumber,
  kGSControlNumber,
  kSTControlNumber,
  kMemberCount,
};

struct MemberInfo {
  std::string_view name;
  int arity;  // -1 for a field
  Param params[2];
};
extern const MemberInfo kMembers[kMemberCount];

// The fields of ControlNum.
enum ControlField : int8_t { kUnknownControlField = -1, kISAControl, kGSControl, kSTControl };

// A value while a script runs. Texts are views: of the script's own
// constants, of the input, or of `buf` of the working value that holds them.
struct Value {
  Kind kind = Kind::kNone;
  int64_t i = 0;
  std::string_view sv;
  std::string buf;
  // For a value of kind kNone: the operation that gave no value.
  std::string_view none_from;

  void SetText(std::string_view s) {
    kind = Kind::kString;
    sv = s;
  }
  // Makes `buf` the text; call after writing `buf`.
  void OwnText() {
    kind = Kind::kString;
    sv = buf;
  }
};

struct Pipeline;

struct ChainElem {
  std::string name;
  Member member = kUnknownMember;
  ControlField field = kUnknownControlField;
};

struct Operand {
  enum Type : uint8_t { kChain, kDot, kConst, kPipe } type = kConst;
  int line = 1, col = 1;
  std::vector<ChainElem> chain;     // kChain
  std::unique_ptr<Pipeline> pipe;   // kPipe
  std::string text;                 // a text constant's bytes
  Value constant;                   // kConst: the value, its view into `text`
  std::string source;               // the operand as written, for messages
  int slot = -1;                    // kChain, kPipe: where the value goes
};

struct Command {
  std::vector<Operand> words;
  int slot = -1;
};

struct Pipeline {
  std::vector<Command> cmds;
};

struct Piece {
  std::string text;                  // literal text, when no action
  std::unique_ptr<Pipeline> action;  // or an action
};

class Template {
 public:
  int id = 0;
  std::vector<Piece> pieces;
  int num_slots = 0;
  bool uses_control = false;
};

// The error of a script at a place: "script of item <id>, line <l>[,
// column <c>]: <what>".
base::Error ParseError(int id, int line, std::string_view what);
base::Error ExecError(int id, int line, int col, std::string_view what);
// A text for an error message, in quotes, cut after 64 bytes.
std::string Shown(std::string_view s);

}  // namespace tscript
