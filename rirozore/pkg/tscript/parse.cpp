// Reading a script into its compiled form.
#include <algorithm>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "lib/base/quote.hpp"
#include "lib/base/utf.hpp"
#include "rirozore/pkg/tscript/program.hpp"

namespace tscript {

// Turns item-script text into a Template. Parse runs a Parser that splits the text into literal
// pieces and actions between "{{" and "}}". Each action becomes pipelines of commands made of
// operands, and every command and chain is given a numbered result slot. Only after that are
// string constants pointed at their own text. A failure keeps a byte offset, which becomes a line
// number in a parse error wrapping ErrParse, while ExecError builds run errors wrapping ErrExec.
// kMembers is indexed by Member, and FindMember turns a position back into a Member, so the order
// here must match that enum. Fields have arity -1.
const MemberInfo kMembers[kMemberCount] = {
    {"Input", -1, {}},
    {"ID", -1, {}},
    {"ControlNum", -1, {}},
    {"ControlNumGen", -1, {}},
    {"Echo", 1, {Param::kText}},
    {"ToLowerCase", 1, {Param::kText}},
    {"ToUpperCase", 1, {Param::kText}},
    {"TrimPrefix", 2, {Param::kText, Param::kText}},
    {"TrimSuffix", 2, {Param::kText, Param::kText}},
    {"TrimSpace", 1, {Param::kText}},
    {"Substitute", 2, {Param::kText, Param::kText}},
    {"RepeatHeaderField", 1, {Param::kText}},
    {"FixedSpaceRight", 2, {Param::kInteger, Param::kText}},
    {"FixedZeroRight", 2, {Param::kInteger, Param::kText}},
    {"FixedSpaceLeft", 2, {Param::kInteger, Param::kText}},
    {"FixedZeroLeft", 2, {Param::kInteger, Param::kText}},
    {"Get", 2, {Param::kText, Param::kText}},
    {"Set", 2, {Param::kText, Param::kText}},
    {"Reset", 1, {Param::kText}},
    {"EDIDateYYMMDD", 1, {Param::kText}},
    {"EDIDateCCYYMMDD", 1, {Param::kText}},
    {"EDITimeHHMM", 1, {Param::kText}},
    {"EDITimeHHMMSS", 1, {Param::kText}},
    {"SECount", 1, {Param::kText}},
    {"GECount", 1, {Param::kText}},
    {"IEACount", 1, {Param::kText}},
    {"ISAControlNumber", 1, {Param::kText}},
    {"GSControlNumber", 1, {Param::kText}},
    {"STControlNumber", 1, {Param::kText}},
};

const CommonFunc CommonFuncs[11] = {
    {"Fixed_15", "{{ .FixedSpaceRight 15 .Input }}"},
    {"ISA_Date", "{{ .EDIDateYYMMDD .Input }}"},
    {"ISA_Time", "{{ .EDITimeHHMM .Input }}"},
    {"ISA_Control_Number", "{{ .ISAControlNumber .Input }}"},
    {"GS_Date", "{{ .EDIDateCCYYMMDD .Input }}"},
    {"GS_Time", "{{ .EDITimeHHMM .Input }}"},
    {"GS_Control_Number", "{{ .GSControlNumber .Input }}"},
    {"ST_Control_Number", "{{ .STControlNumber .Input }}"},
    {"SE_Count", "{{ .SECount .Input }}"},
    {"GE_Count", "{{ .GECount .Input }}"},
    {"IEA_Count", "{{ .IEACount .Input }}"},
};

// Swaps a script that is exactly one of the CommonFuncs names for its text, so "Fixed_15" becomes
// a pipeline that pads the input with spaces on the right to 15 bytes. Any other text, including a
// name differing only in case, is returned unchanged.
std::string_view Resolve(std::string_view script) {
  for (const auto& f : CommonFuncs) {
    if (f.name == script) return f.script;
  }
  return script;
}

// Sentinels built once, on first use. Errors wrap them so that base::Is can tell a parse failure
// from a run failure.
const base::Error& ErrParse() {
  static const base::Error e = base::Error::Sentinel("script does not parse");
  return e;
}

const base::Error& ErrExec() {
  static const base::Error e = base::Error::Sentinel("script failed");
  return e;
}

base::Error ParseError(int id, int line, std::string_view what) {
  return base::Error(fmt::format("script of item {}, line {}: {}", id, line, what), ErrParse());
}

base::Error ExecError(int id, int line, int col, std::string_view what) {
  return base::Error(fmt::format("script of item {}, line {}, column {}: {}", id, line, col, what), ErrExec());
}

// Quotes text for messages and keeps at most 64 bytes. When the text is longer, the cut moves back
// while s[keep], the first dropped byte, is a continuation byte. A character that straddles byte
// 64 is therefore dropped whole, and an ellipsis marks the cut.
std::string Shown(std::string_view s) {
  constexpr std::size_t kKeep = 64;
  if (s.size() <= kKeep) return base::Quote(s);
  std::size_t keep = kKeep;
  while (keep > 0 && (static_cast<unsigned char>(s[keep]) & 0xC0) == 0x80) --keep;
  return base::Quote(s.substr(0, keep)) + "…";
}

namespace {

// Only these four ASCII bytes separate words inside actions; the bytes of a multi-byte space count
// as name bytes.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Letters, digits and '_' make names; bytes of multi-byte characters too, so
// that a name in another script reads as one (unknown) name.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool IsNameStart(char c) { return IsNameChar(c) && !IsDigit(c); }

// The words of other template languages that this one does not have.
constexpr std::string_view kKeywords[] = {"if",    "else",     "end",   "range", "with", "define", "template",
                                          "block", "break",    "continue", "nil", "true", "false"};

Member FindMember(std::string_view name) {
  for (int m = 0; m < kMemberCount; ++m) {
    if (kMembers[m].name == name) return static_cast<Member>(m);
  }
  return kUnknownMember;
}

ControlField FindControlField(std::string_view name) {
  if (name == "ISAControl") return kISAControl;
  if (name == "GSControl") return kGSControl;
  if (name == "STControl") return kSTControl;
  return kUnknownControlField;
}

// The first failure's byte offset in the script and its message; Run turns the offset into a line.
struct Failure {
  std::size_t pos;
  std::string what;
};

class Parser {
 public:
  // Records every line-feed offset once, in ascending order, for LineOf and ColOf.
  Parser(int id, std::string_view text, Template* out) : id_(id), s_(text), t_(out) {
    for (std::size_t i = s_.find('\n'); i != std::string_view::npos; i = s_.find('\n', i + 1)) nl_.push_back(i);
  }

  base::Error Run() {
    // Parse errors report only the line. Operands keep both line and column for run errors.
    if (!Pieces()) return ParseError(id_, LineOf(fail_.pos), fail_.what);
    // The constants' views point into their operands' own texts, which
    // stay where they are from now on.
    for (auto& p : t_->pieces) {
      // While parsing, Commands and Operands are moved into their vectors, and a moved std::string
      // need not keep its buffer, so views set earlier could dangle.
      if (p.action) Finish(*p.action);
    }
    return {};
  }

 private:
  enum Tok { kEnd, kRightDelim, kPipe, kLeftParen, kRightParen, kOperand };

  bool Fail(std::size_t pos, std::string what) {
    fail_ = {pos, std::move(what)};
    return false;
  }

  // Lines and columns from the places of the line feeds, found once: a
  // script of many lines must not be scanned again for every operand.
  int LineOf(std::size_t pos) const {
    return static_cast<int>(std::lower_bound(nl_.begin(), nl_.end(), pos) - nl_.begin()) + 1;
  }
  int ColOf(std::size_t pos) const {
    auto it = std::lower_bound(nl_.begin(), nl_.end(), pos);
    std::size_t start = it == nl_.begin() ? 0 : *(it - 1) + 1;
    return static_cast<int>(pos - start) + 1;
  }

  // Alternates text and actions. "{{- " with white space after the dash drops the trailing white
  // space of the text before it. After an action closed by " -}}", the leading white space of the
  // next text is skipped. So "a  {{- .Input -}}  b" yields the pieces "a", the action and "b".
  bool Pieces() {
    std::size_t start = 0;
    for (;;) {
      std::size_t open = s_.find("{{", start);
      if (open == std::string_view::npos) {
        AddText(s_.substr(start));
        return true;
      }
      std::string_view text = s_.substr(start, open - start);
      pos_ = open + 2;
      if (pos_ + 1 < s_.size() && s_[pos_] == '-' && IsSpace(s_[pos_ + 1])) {
        while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
        pos_ += 2;
      }
      AddText(text);
      if (s_.substr(pos_, 2) == "/*") return Fail(pos_, "comments are not part of item scripts");
      auto pipe = std::make_unique<Pipeline>();
      if (!ParsePipeline(pipe.get(), 0, open)) return false;
      Piece piece;
      piece.action = std::move(pipe);
      t_->pieces.push_back(std::move(piece));
      // TakeRightDelim has just set trim_after_ from this action's own closing delimiter.
      if (trim_after_) {
        while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
      }
      start = pos_;
    }
  }

  void AddText(std::string_view text) {
    if (text.empty()) return;
    Piece piece;
    piece.text = std::string(text);
    t_->pieces.push_back(std::move(piece));
  }

  // Skips white space and tells what comes next, without taking it (except
  // the right delimiter, which it takes and notes whether it trims).
  Tok Peek(bool* spaced) {
    std::size_t before = pos_;
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
    *spaced = pos_ > before;
    if (pos_ >= s_.size()) return kEnd;
    char c = s_[pos_];
    if (c == '}' && s_.substr(pos_, 2) == "}}") return kRightDelim;
    // " -}}" trims, "-}}" alone would be a number's sign.
    if (c == '-' && pos_ > 0 && IsSpace(s_[pos_ - 1]) && s_.substr(pos_, 3) == "-}}") return kRightDelim;
    if (c == '|') return kPipe;
    if (c == '(') return kLeftParen;
    if (c == ')') return kRightParen;
    return kOperand;
  }

  // Called only after Peek returned kRightDelim, so pos_ is at "}}" or at the dash of "-}}".
  void TakeRightDelim() {
    trim_after_ = s_[pos_] == '-';
    pos_ += trim_after_ ? 3 : 2;
  }

  // A pipeline up to its closing delimiter ("}}" at depth 0, ")" deeper),
  // which it takes.
  bool ParsePipeline(Pipeline* pipe, int depth, std::size_t open) {
    for (;;) {
      Command cmd;
      std::size_t cmd_pos = pos_;
      if (!ParseCommand(&cmd, depth, open)) return false;
      bool spaced;
      Tok tok = Peek(&spaced);
      // The emptiness test comes after Peek, so "{{ }}" and a dangling "|" both report a missing
      // value.
      if (cmd.words.empty()) return Fail(cmd_pos, "missing value for command");
      if (!pipe->cmds.empty()) {
        Operand::Type first = cmd.words[0].type;
        // Later stages receive the previous result as an argument, which a constant or the dot
        // cannot take.
        if (first == Operand::kConst || first == Operand::kDot) {
          return Fail(cmd_pos, fmt::format("stage {} of the pipeline is a value, not an operation: {}",
                                           pipe->cmds.size() + 1, Shown(cmd.words[0].source)));
        }
      }
      // A command's slot is numbered after its operands, so nested pipelines and chain arguments
      // get lower numbers than their command. num_slots ends as the size Run must give the slot
      // vector.
      cmd.slot = t_->num_slots++;
      pipe->cmds.push_back(std::move(cmd));
      switch (tok) {
        case kPipe:
          ++pos_;
          continue;
        case kRightParen:
          if (depth == 0) return Fail(pos_, "unexpected right parenthesis");
          ++pos_;
          return true;
        case kRightDelim:
          if (depth > 0) return Fail(pos_, "unclosed left parenthesis");
          TakeRightDelim();
          return true;
        default:
          return Fail(open, "unclosed action");
      }
    }
  }

  // Operands up to a "|", ")" or the end of the action, which it leaves.
  bool ParseCommand(Command* cmd, int depth, std::size_t open) {
    for (;;) {
      bool spaced;
      Tok tok = Peek(&spaced);
      if (tok == kEnd) return Fail(open, "unclosed action");
      if (tok == kRightDelim || tok == kPipe || tok == kRightParen) return true;
      // Nothing else catches a missing separator after a parenthesis or before one, so
      // ".Echo(.Input)" stops here.
      if (!cmd->words.empty() && !spaced) {
        return Fail(pos_, fmt::format("unexpected {} in operand", Shown(s_.substr(pos_, 1))));
      }
      Operand op;
      std::size_t at = pos_;
      op.line = LineOf(at);
      op.col = ColOf(at);
      if (tok == kLeftParen) {
        // depth counts enclosing parentheses, and kMaxDepth bounds the recursion both here and in
        // Exec's Pipe.
        if (depth + 1 > kMaxDepth) return Fail(at, fmt::format("parentheses nested deeper than {}", kMaxDepth));
        ++pos_;
        op.type = Operand::kPipe;
        op.pipe = std::make_unique<Pipeline>();
        if (!ParsePipeline(op.pipe.get(), depth + 1, open)) return false;
        op.slot = op.pipe->cmds.back().slot;
      } else if (!ParseOperand(&op)) {
        return false;
      }
      // The operand's own source, such as a whole chain or quoted text with its quotes, is kept
      // for error messages.
      op.source = std::string(s_.substr(at, pos_ - at));
      cmd->words.push_back(std::move(op));
    }
  }

  // After a name, a number or the dot: the next byte must end the operand.
  bool Terminated() {
    if (pos_ >= s_.size()) return true;
    char c = s_[pos_];
    if (IsSpace(c) || c == '|' || c == '(' || c == ')' || c == '}') return true;
    return Fail(pos_, fmt::format("unexpected {} in operand", Shown(s_.substr(pos_, 1))));
  }

  // Dispatches on the first byte. A dot followed by a digit, as in ".5", goes to ParseNumber and
  // fails there. A dot followed by a name starts a chain, and a lone dot is the script itself.
  // Bare names never parse: keywords get their own message, and anything else is reported as an
  // undefined function.
  bool ParseOperand(Operand* op) {
    std::size_t at = pos_;
    char c = s_[pos_];
    if (c == '.' && !(pos_ + 1 < s_.size() && IsDigit(s_[pos_ + 1]))) {
      if (pos_ + 1 < s_.size() && IsNameStart(s_[pos_ + 1])) return ParseChain(op);
      ++pos_;
      op->type = Operand::kDot;
      return Terminated();
    }
    if (c == '"') return ParseQuoted(op);
    if (c == '`') return ParseRaw(op);
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') return ParseNumber(op);
    if (IsNameStart(c)) {
      while (pos_ < s_.size() && IsNameChar(s_[pos_])) ++pos_;
      std::string_view name = s_.substr(at, pos_ - at);
      for (auto k : kKeywords) {
        if (k == name) return Fail(at, fmt::format("{} is not part of item scripts", Shown(name)));
      }
      return Fail(at, fmt::format("function {} not defined; scripts call only their own operations, as in .Echo",
                                  Shown(name)));
    }
    if (c == '$') return Fail(at, "variables are not part of item scripts; use .Set and .Get");
    // Decodes only to learn the width, so the whole offending character is shown.
    int width = 0;
    base::DecodeRune(s_.substr(pos_), &width);
    return Fail(at, fmt::format("unexpected character {} in action", Shown(s_.substr(pos_, width))));
  }

  // Reads ".A.B..." for as long as a dot is followed by a name start. Each element is looked up
  // both as a member and as a ControlNum field, because only the receiver at run time decides
  // which applies. A control-number operation anywhere in the chain sets uses_control.
  bool ParseChain(Operand* op) {
    op->type = Operand::kChain;
    while (pos_ + 1 < s_.size() && s_[pos_] == '.' && IsNameStart(s_[pos_ + 1])) {
      std::size_t start = ++pos_;
      while (pos_ < s_.size() && IsNameChar(s_[pos_])) ++pos_;
      ChainElem e;
      e.name = std::string(s_.substr(start, pos_ - start));
      e.member = FindMember(e.name);
      e.field = FindControlField(e.name);
      if (e.member == kISAControlNumber || e.member == kGSControlNumber || e.member == kSTControlNumber) {
        t_->uses_control = true;
      }
      op->chain.push_back(std::move(e));
    }
    op->slot = t_->num_slots++;
    return Terminated();
  }

  // Also takes name bytes and dots, so "12ab" and "1.5" are reported whole as bad syntax rather
  // than split into two operands. The magnitude may reach INT64_MAX, or one more when negative.
  // For "-9223372036854775808", v is 2^63, and 0 - v wraps in unsigned arithmetic to the bit
  // pattern of INT64_MIN. A sign alone fails for having no digits.
  bool ParseNumber(Operand* op) {
    std::size_t at = pos_;
    if (s_[pos_] == '+' || s_[pos_] == '-') ++pos_;
    while (pos_ < s_.size() && (IsNameChar(s_[pos_]) || s_[pos_] == '.')) ++pos_;
    std::string_view num = s_.substr(at, pos_ - at);
    std::string_view digits = num;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    bool decimal = !digits.empty();
    for (char d : digits) decimal = decimal && IsDigit(d);
    if (!decimal) return Fail(at, fmt::format("bad number syntax: {}; numbers are decimal integers", Shown(num)));
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    constexpr uint64_t kLimit = static_cast<uint64_t>(INT64_MAX);
    if (ec != std::errc() || end != digits.data() + digits.size() || v > kLimit + (negative ? 1 : 0)) {
      return Fail(at, fmt::format("number out of range: {}", Shown(num)));
    }
    op->type = Operand::kConst;
    op->constant.kind = Kind::kInt;
    op->constant.i = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return Terminated();
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool ParseQuoted(Operand* op) {
    std::size_t at = pos_++;
    std::string out;
    for (;;) {
      if (pos_ >= s_.size() || s_[pos_] == '\n') return Fail(at, "unterminated quoted text");
      char c = s_[pos_++];
      if (c == '"') break;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) return Fail(at, "unterminated quoted text");
      std::size_t esc = pos_ - 1;
      char e = s_[pos_++];
      switch (e) {
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'x': case 'u': case 'U': {
          int n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
          uint32_t v = 0;
          for (int k = 0; k < n; ++k) {
            int h = pos_ < s_.size() ? Hex(s_[pos_]) : -1;
            // The message quotes the escape up to and including the offending byte.
            if (h < 0) return Fail(esc, fmt::format("bad escape {} in quoted text", Shown(s_.substr(esc, pos_ - esc + 1))));
            v = v * 16 + static_cast<uint32_t>(h);
            ++pos_;
          }
          if (e == 'x') {
            out += static_cast<char>(v);
          } else {
            if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
              return Fail(esc, fmt::format("bad escape {} in quoted text", Shown(s_.substr(esc, pos_ - esc))));
            }
            base::AppendRune(&out, static_cast<char32_t>(v));
          }
          break;
        }
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
          uint32_t v = static_cast<uint32_t>(e - '0');
          for (int k = 0; k < 2; ++k) {
            if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '7') {
              return Fail(esc, fmt::format("bad escape {} in quoted text", Shown(s_.substr(esc, pos_ - esc + 1))));
            }
            v = v * 8 + static_cast<uint32_t>(s_[pos_++] - '0');
          }
          // Three octal digits reach up to 511, so values above 255 are refused.
          if (v > 255) return Fail(esc, fmt::format("bad escape {} in quoted text", Shown(s_.substr(esc, pos_ - esc))));
          out += static_cast<char>(v);
          break;
        }
        default:
          return Fail(esc, fmt::format("bad escape {} in quoted text", Shown(s_.substr(esc, 2))));
      }
    }
    op->type = Operand::kConst;
    op->text = std::move(out);
    op->constant.kind = Kind::kString;
    return Terminated();
  }

  // Raw text runs to the next backquote, may span lines and has no escapes, so it cannot contain a
  // backquote.
  bool ParseRaw(Operand* op) {
    std::size_t at = pos_++;
    std::size_t end = s_.find('`', pos_);
    if (end == std::string_view::npos) return Fail(at, "unterminated raw quoted text");
    op->type = Operand::kConst;
    op->text = std::string(s_.substr(pos_, end - pos_));
    op->constant.kind = Kind::kString;
    pos_ = end + 1;
    return Terminated();
  }

  // Recurses into parenthesized pipelines so that string constants at every depth get their views.
  void Finish(Pipeline& p) {
    for (auto& cmd : p.cmds) {
      for (auto& w : cmd.words) {
        if (w.type == Operand::kConst && w.constant.kind == Kind::kString) w.constant.sv = w.text;
        if (w.pipe) Finish(*w.pipe);
      }
    }
  }

  int id_;
  // Views the caller's script, which must outlive the parse; everything the Template keeps is
  // copied out of it.
  std::string_view s_;
  Template* t_;
  // Byte offset of the next unread character.
  std::size_t pos_ = 0;
  bool trim_after_ = false;
  Failure fail_;
  std::vector<std::size_t> nl_;
};

}  // namespace

// The Template is built in place and handed out as const once it is complete. id appears in every
// parse error.
base::Result<std::shared_ptr<const Template>> Parse(int id, std::string_view script) {
  auto t = std::make_shared<Template>();
  t->id = id;
  Parser p(id, script, t.get());
  if (base::Error err = p.Run()) return base::Fail(err);
  return std::shared_ptr<const Template>(std::move(t));
}

// True when any chain names ISAControlNumber, GSControlNumber or STControlNumber, whether or not
// that part ever runs.
bool UsesControlNumbers(const Template& tmpl) { return tmpl.uses_control; }

}  // namespace tscript
