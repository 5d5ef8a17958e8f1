// Running a compiled script.
#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "lib/base/utf.hpp"
#include "lib/csv/csv.hpp"
#include "rirozore/pkg/editime/editime.hpp"
#include "rirozore/pkg/tscript/program.hpp"

namespace tscript {

namespace {

// Evaluates a parsed Template against a Scripts object's state to build its output text.
// Scripts::Run copies literal pieces and hands each action's pipeline to an Exec, which goes Pipe,
// Command, Chain, Call, Apply, turning operands into Values. Field and operation results land in
// per-command or per-chain slots of a vector owned by Scripts, so returned Value pointers stay
// valid until the run ends. Operations read and change state that Scripts keeps across runs:
// control numbers, per-item header fields and named variables.
struct CaseRange {
  char32_t first, last;
  int stride;
  int delta;
};
#include "rirozore/pkg/tscript/case_table.inc"

template <std::size_t N>
char32_t MapRune(const CaseRange (&table)[N], char32_t r) {
  const CaseRange* end = table + N;
  const CaseRange* it = std::upper_bound(table, end, r, [](char32_t v, const CaseRange& c) { return v < c.first; });
  if (it == table) return r;
  --it;
  if (r > it->last || (r - it->first) % static_cast<char32_t>(it->stride) != 0) return r;
  return static_cast<char32_t>(static_cast<int64_t>(r) + it->delta);
}

// Bytes that are not UTF-8 are kept as they are: flat data is never
// transcoded.
template <bool kUpper>
void MapCase(std::string_view in, std::string* out) {
  // out is cleared first so that one buffer can be reused. For ASCII, flipping bit 0x20 swaps a
  // letter's case: 'a' (0x61) becomes 'A' (0x41).
  out->clear();
  out->reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      if (kUpper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')) c ^= 0x20;
      out->push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    int width = 0;
    char32_t r = base::DecodeRune(in.substr(i), &width);
    // Only an error of width 1 marks a bad byte; a correctly encoded replacement character is
    // mapped like any other rune.
    if (r == base::kRuneError && width == 1) {
      out->push_back(in[i]);
    } else {
      base::AppendRune(out, kUpper ? MapRune(kUpperRanges, r) : MapRune(kLowerRanges, r));
    }
    i += static_cast<std::size_t>(width);
  }
}

// Sets *width even when the rune is not space; a byte that does not decode never counts as space.
bool SpaceAt(std::string_view s, std::size_t i, int* width) {
  char32_t r = base::DecodeRune(s.substr(i), width);
  return !(r == base::kRuneError && *width == 1) && csv::IsSpace(r);
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  std::size_t start = 0;
  int width = 0;
  while (start < s.size() && SpaceAt(s, start, &width)) start += static_cast<std::size_t>(width);
  std::size_t end = s.size();
  while (end > start) {
    // Backs up over continuation bytes (10xxxxxx) to the last character's lead byte, at most three
    // steps and never below start, and that rune must end exactly at end. For a two-byte character
    // at bytes 5 and 6 with end 7, begin moves to 5 and 5 + 2 = 7. Stray continuation bytes fail
    // this test and stop the trimming.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80 && end - begin < 4) --begin;
    if (!SpaceAt(s, begin, &width) || begin + static_cast<std::size_t>(width) != end) break;
    end = begin;
  }
  return s.substr(start, end - start);
}

namespace {

// The value of `input` in a list "key=value,key=value,...": an exact key,
// else the key "*", else the input itself. A later pair with the same key
// wins over an earlier one.
std::string_view Substitute(std::string_view list, std::string_view input) {
  // Every pair is scanned, which lets a later duplicate win. Parts without '=' are skipped, and
  // only the first '=' splits a part. With "a=1,*=x,a=2", input "a" gives "2" and input "b" gives
  // "x". The result views into list or input.
  std::string_view found, star;
  bool have_found = false, have_star = false;
  std::size_t pos = 0;
  for (;;) {
    std::size_t comma = list.find(',', pos);
    std::string_view part = list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    std::size_t eq = part.find('=');
    if (eq != std::string_view::npos) {
      std::string_view key = part.substr(0, eq);
      if (key == input) {
        found = part.substr(eq + 1);
        have_found = true;
      }
      if (key == "*") {
        star = part.substr(eq + 1);
        have_star = true;
      }
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  if (have_found) return found;
  if (have_star) return star;
  return input;
}

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::kString: return "a text";
    case Kind::kInt: return "an integer";
    case Kind::kBool: return "a boolean";
    case Kind::kControlNums: return "ControlNum";
    case Kind::kContext: return "the script itself";
    case Kind::kNone: return "nothing";
  }
  return "nothing";
}

const Value kContextValue{Kind::kContext};

}  // namespace

// One Value per slot numbered by the parser, kept across runs. Scripts' constructor and destructor
// are defined below, where this type is complete.
struct Scripts::Slots {
  std::vector<Value> v;
};

// Lives for a single Run. It holds references to the state and the template and a raw pointer into
// the slot vector, which must not be resized while it exists. Failures set err and return null or
// false.
class Exec {
 public:
  Exec(Scripts& s, const Template& t, Value* slots) : s_(s), t_(t), slots_(slots) {}

  const Value* Pipe(const Pipeline& p) {
    const Value* prev = nullptr;
    for (const auto& cmd : p.cmds) {
      prev = Command(cmd, prev);
      if (!prev) return nullptr;
    }
    return prev;
  }

  // ControlNum prints as its three numbers inside literal braces, e.g. {1 2 3}; a none value
  // prints nothing.
  bool Print(const Value& v, const Pipeline& p, std::string* out) {
    switch (v.kind) {
      case Kind::kString: out->append(v.sv); return true;
      case Kind::kInt: out->append(fmt::format_int(v.i).str()); return true;
      case Kind::kBool: out->append(v.i ? "true" : "false"); return true;
      case Kind::kControlNums: {
        const auto& c = s_.ControlNum;
        out->append(fmt::format("{{{} {} {}}}", c.ISAControl, c.GSControl, c.STControl));
        return true;
      }
      case Kind::kNone: return true;
      case Kind::kContext: break;
    }
    const Operand& w = p.cmds.back().words[0];
    return Fail(w, "the dot is the script itself and has no text; use .Input for the value");
  }

  base::Error err;

 private:
  bool Fail(const Operand& w, std::string_view what) {
    err = ExecError(t_.id, w.line, w.col, what);
    return false;
  }

  // A chain head writes into the command's slot, so every stage keeps its own result. Any other
  // head is a value. A parenthesized pipeline in a later stage reaches this check and fails
  // because it receives the piped value.
  const Value* Command(const struct Command& cmd, const Value* final) {
    const Operand& w0 = cmd.words[0];
    std::span<const Operand> args(cmd.words.data() + 1, cmd.words.size() - 1);
    if (w0.type == Operand::kChain) return Chain(w0, args, final, slots_[cmd.slot]);
    if (!args.empty() || final) {
      Fail(w0, fmt::format("{} is a value, not an operation, and takes no arguments", Shown(w0.source)));
      return nullptr;
    }
    return Val(w0);
  }

  // A chain used as an argument writes to its own slot, distinct from its command's, so the
  // operation's output cannot overwrite an argument before it is read.
  const Value* Val(const Operand& w) {
    switch (w.type) {
      case Operand::kConst: return &w.constant;
      case Operand::kDot: return &kContextValue;
      case Operand::kPipe: return Pipe(*w.pipe);
      case Operand::kChain: return Chain(w, {}, nullptr, slots_[w.slot]);
    }
    return nullptr;
  }

  // Tracks the receiver's kind: in .ControlNum.GSControl the first element yields kControlNums and
  // the second reads an integer from it. Only the last element gets the arguments. Every operation
  // in kMembers needs at least one argument, so an operation before the end of a chain fails its
  // arity check.
  const Value* Chain(const Operand& w, std::span<const Operand> args, const Value* final, Value& out) {
    Kind recv = Kind::kContext;
    const Value* cur = nullptr;
    for (std::size_t i = 0; i < w.chain.size(); ++i) {
      const ChainElem& e = w.chain[i];
      bool last = i + 1 == w.chain.size();
      std::span<const Operand> a = last ? args : std::span<const Operand>();
      const Value* f = last ? final : nullptr;
      bool has_args = !a.empty() || f;
      if (recv == Kind::kContext) {
        if (e.member == kUnknownMember) {
          Fail(w, fmt::format("{} is not an operation or a field of item scripts", Shown(e.name)));
          return nullptr;
        }
        if (e.member >= kFirstOp) {
          cur = Call(w, e.member, a, f, out);
          if (!cur) return nullptr;
          recv = cur->kind;
          continue;
        }
        if (has_args) {
          Fail(w, fmt::format("{} is a field and takes no arguments", e.name));
          return nullptr;
        }
        switch (e.member) {
          case kInput: out.SetText(s_.Input); break;
          case kID: out.kind = Kind::kInt; out.i = s_.ID; break;
          case kControlNum: out.kind = Kind::kControlNums; break;
          // Left for ControlNumGen, which ControlNumber sets to true.
          default: out.kind = Kind::kBool; out.i = s_.ControlNumGen; break;
        }
      } else if (recv == Kind::kControlNums) {
        if (e.field == kUnknownControlField) {
          Fail(w, fmt::format("ControlNum has no field {}", Shown(e.name)));
          return nullptr;
        }
        if (has_args) {
          Fail(w, fmt::format("{} is a field and takes no arguments", e.name));
          return nullptr;
        }
        const auto& c = s_.ControlNum;
        out.kind = Kind::kInt;
        out.i = e.field == kISAControl ? c.ISAControl : e.field == kGSControl ? c.GSControl : c.STControl;
      } else {
        Fail(w, fmt::format("can't read {} of {}", Shown(e.name), KindName(recv)));
        return nullptr;
      }
      cur = &out;
      recv = out.kind;
    }
    return cur;
  }

  // Text parameters need kString and integer parameters need kInt, so booleans, control numbers
  // and the dot never pass. A none value gets a message naming the operation that produced it.
  bool Check(const Operand& at, const Value* v, Param want, Member op, std::size_t i) {
    std::string_view name = kMembers[op].name;
    if (v->kind == Kind::kNone) {
      return Fail(at, fmt::format("{} gives no value, so it cannot be argument {} of {}", v->none_from, i + 1, name));
    }
    Kind k = want == Param::kText ? Kind::kString : Kind::kInt;
    if (v->kind == k) return true;
    return Fail(at, fmt::format("argument {} of {} must be {}, not {}", i + 1, name, KindName(k), KindName(v->kind)));
  }

  // The piped value is the last argument. In .Input | .FixedSpaceLeft 5, n is 2, a[0] is the 5 and
  // a[1] is the input. No operation takes more than two arguments, which sets the size of a.
  const Value* Call(const Operand& w, Member op, std::span<const Operand> args, const Value* final, Value& out) {
    const MemberInfo& info = kMembers[op];
    std::size_t n = args.size() + (final ? 1 : 0);
    if (n != static_cast<std::size_t>(info.arity)) {
      Fail(w, fmt::format("wrong number of arguments for {}: want {}, got {}", info.name, info.arity, n));
      return nullptr;
    }
    const Value* a[2] = {nullptr, nullptr};
    for (std::size_t i = 0; i < args.size(); ++i) {
      const Value* v = Val(args[i]);
      if (!v || !Check(args[i], v, info.params[i], op, i)) return nullptr;
      a[i] = v;
    }
    if (final) {
      if (!Check(w, final, info.params[n - 1], op, n - 1)) return nullptr;
      a[n - 1] = final;
    }
    return Apply(w, op, a, out);
  }

  // Lengths count bytes, from 0 to kMaxFixedLength. Longer input is cut, and shorter input is
  // padded on the left for the Left variants: FixedZeroLeft 5 "42" gives "00042", and
  // FixedSpaceRight 3 "abcd" gives "abc".
  const Value* Fixed(const Operand& w, Member op, const Value* a[2], Value& out) {
    int64_t len = a[0]->i;
    std::string_view in = a[1]->sv;
    if (len < 0) {
      Fail(w, fmt::format("{}: negative length {}", kMembers[op].name, len));
      return nullptr;
    }
    if (len > kMaxFixedLength) {
      Fail(w, fmt::format("{}: length {} is beyond the limit of {}", kMembers[op].name, len, kMaxFixedLength));
      return nullptr;
    }
    std::size_t n = static_cast<std::size_t>(len);
    if (in.size() >= n) {
      out.SetText(in.substr(0, n));
      return &out;
    }
    char fill = op == kFixedSpaceRight || op == kFixedSpaceLeft ? ' ' : '0';
    out.buf.clear();
    if (op == kFixedSpaceLeft || op == kFixedZeroLeft) {
      out.buf.append(n - in.size(), fill);
      out.buf.append(in);
    } else {
      out.buf.append(in);
      out.buf.append(n - in.size(), fill);
    }
    out.OwnText();
    return &out;
  }

  const Value* Count(int64_t n, Value& out) {
    out.buf.assign(fmt::format_int(n).c_str());
    out.OwnText();
    return &out;
  }

  // Sets ControlNumGen even when the input is kept. Input other than empty or "0" passes through
  // unchanged. Otherwise the result is a 1 before n padded to eight digits, so n = 42 gives
  // "100000042".
  const Value* ControlNumber(int64_t n, std::string_view in, Value& out) {
    s_.ControlNumGen = true;
    if (!in.empty() && in != "0") {
      out.SetText(in);
      return &out;
    }
    out.buf.assign(fmt::format("1{:08d}", n));
    out.OwnText();
    return &out;
  }

  const Value* Owned(std::string text, Value& out) {
    out.buf = std::move(text);
    out.OwnText();
    return &out;
  }

  // A piped value fills the last parameter, so TrimPrefix and TrimSuffix take the affix first and
  // the text last: "ab" | .TrimPrefix "a" gives "b".
  const Value* Apply(const Operand& w, Member op, const Value* a[2], Value& out) {
    switch (op) {
      case kEcho:
        out.SetText(a[0]->sv);
        return &out;
      case kToLowerCase:
        MapCase<false>(a[0]->sv, &out.buf);
        out.OwnText();
        return &out;
      case kToUpperCase:
        MapCase<true>(a[0]->sv, &out.buf);
        out.OwnText();
        return &out;
      case kTrimPrefix: {
        std::string_view in = a[1]->sv;
        out.SetText(in.starts_with(a[0]->sv) ? in.substr(a[0]->sv.size()) : in);
        return &out;
      }
      case kTrimSuffix: {
        std::string_view in = a[1]->sv;
        out.SetText(in.ends_with(a[0]->sv) ? in.substr(0, in.size() - a[0]->sv.size()) : in);
        return &out;
      }
      case kTrimSpace:
        out.SetText(TrimSpace(a[0]->sv));
        return &out;
      case kSubstitute:
        out.SetText(Substitute(a[0]->sv, a[1]->sv));
        return &out;
      case kRepeatHeaderField: {
        std::string_view in = a[0]->sv;
        if (!in.empty()) {
          // Remembers a non-empty value per item ID. Empty input gets a copy of the last value
          // remembered for that ID, or empty text if there is none.
          s_.prev_[s_.ID].assign(in);
          out.SetText(in);
          return &out;
        }
        auto it = s_.prev_.find(s_.ID);
        out.buf.assign(it == s_.prev_.end() ? std::string_view() : std::string_view(it->second));
        out.OwnText();
        return &out;
      }
      case kFixedSpaceRight:
      case kFixedZeroRight:
      case kFixedSpaceLeft:
      case kFixedZeroLeft:
        return Fixed(w, op, a, out);
      case kGet: {
        // A copy: a later Set of the same run may change the variable.
        auto it = s_.variables_.find(std::string(a[0]->sv));
        // A missing name gives empty text. The second argument is type-checked but never read.
        out.buf.assign(it == s_.variables_.end() ? std::string_view() : std::string_view(it->second));
        out.OwnText();
        return &out;
      }
      case kSet:
        s_.variables_[std::string(a[0]->sv)].assign(a[1]->sv);
        out.SetText(a[1]->sv);
        return &out;
      case kReset:
        // The none result prints nothing, and any later operation refuses it as an argument,
        // naming Reset.
        s_.variables_.clear();
        out.kind = Kind::kNone;
        out.none_from = kMembers[kReset].name;
        return &out;
      // These and the counts ignore their argument beyond its arity and type check.
      case kEDIDateYYMMDD: return Owned(editime::Now().Date6(), out);
      case kEDIDateCCYYMMDD: return Owned(editime::Now().Date8(), out);
      case kEDITimeHHMM: return Owned(editime::Now().Time4(), out);
      case kEDITimeHHMMSS: return Owned(editime::Now().Time6(), out);
      case kSECount: return Count(s_.seCount_, out);
      case kGECount: return Count(s_.geCount_, out);
      case kIEACount: return Count(s_.ieaCount_, out);
      case kISAControlNumber: return ControlNumber(s_.ControlNum.ISAControl, a[0]->sv, out);
      case kGSControlNumber: return ControlNumber(s_.ControlNum.GSControl, a[0]->sv, out);
      case kSTControlNumber: return ControlNumber(s_.ControlNum.STControl, a[0]->sv, out);
      default: break;
    }
    Fail(w, "not an operation");
    return nullptr;
  }

  Scripts& s_;
  const Template& t_;
  Value* slots_;
};

Scripts::Scripts() : slots_(std::make_unique<Slots>()) {}
Scripts::~Scripts() = default;

// The slots grow to num_slots before Exec takes their data pointer, and they never shrink. The
// first failing action discards the partial output and returns the error Exec recorded.
base::Result<std::string> Scripts::Run(const Template& t) {
  if (slots_->v.size() < static_cast<std::size_t>(t.num_slots)) slots_->v.resize(static_cast<std::size_t>(t.num_slots));
  Exec ex(*this, t, slots_->v.data());
  std::string out;
  for (const auto& piece : t.pieces) {
    if (!piece.action) {
      out.append(piece.text);
      continue;
    }
    const Value* v = ex.Pipe(*piece.action);
    if (!v || !ex.Print(*v, *piece.action, &out)) return base::Fail(ex.err);
  }
  return out;
}

}  // namespace tscript
