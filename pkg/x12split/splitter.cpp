#include "pkg/x12split/splitter.hpp"

#include <deque>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "lib/base/clock.hpp"
#include "lib/base/quote.hpp"
#include "lib/files/input.hpp"
#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "lib/files/publish.hpp"
#include "lib/parser/source_buf.hpp"
#include "lib/parser/x12.hpp"
#include "lib/sys/copy.hpp"

namespace x12split {
namespace {

constexpr std::size_t kBuffer = 128u << 10;

// A stream that owns its buffer.
struct SourceIn : std::istream {
  explicit SourceIn(std::shared_ptr<sys::SourceFile> file) : std::istream(nullptr), buf(std::move(file), kBuffer) {
    rdbuf(&buf);
  }
  parser::SourceBuf buf;
};

// The tags the split tells apart; every other tag is kOther.
enum class Tag { kOther, kISA, kGS, kST, kSE, kGE, kIEA };

Tag Classify(const std::string& t) {
  if (t.size() == 2) {
    if (t[0] == 'S') return t[1] == 'T' ? Tag::kST : t[1] == 'E' ? Tag::kSE : Tag::kOther;
    if (t[0] == 'G') return t[1] == 'S' ? Tag::kGS : t[1] == 'E' ? Tag::kGE : Tag::kOther;
    return Tag::kOther;
  }
  if (t.size() == 3) {
    if (t[0] == 'I' && t[1] == 'S' && t[2] == 'A') return Tag::kISA;
    if (t[0] == 'I' && t[1] == 'E' && t[2] == 'A') return Tag::kIEA;
  }
  return Tag::kOther;
}

// Bytes handed to an output file at a time.
constexpr std::size_t kWriteChunk = 256u << 10;

// One transaction set on its way to its output file.
struct Output {
  std::string folder;
  std::string name;  // the name it is meant to get
  std::string st;    // the start of its ST, for error texts
  std::string bytes;  // what is not yet handed to the file
  files::PublishWriter file;  // open once the set outgrew memory
  std::optional<std::string> ge;  // the GE of its group, once read
};

base::Error NoSe(const Output& o) {
  return base::Errorf("x12split: transaction set %s has no SE", base::QuoteClip(o.st));
}

// The set's own error when its input ends, or another group or interchange
// begins, before its group's GE or its interchange's IEA.
base::Error NoTrailer(const Output& o, const char* which) {
  return base::Errorf("x12split: transaction set %s has no %s after its SE", base::QuoteClip(o.st), which);
}

// The GE that closes the group the main reader is in and the IEA that
// closes its interchange, read ahead in a second reading from where the
// main reader stands. A GS, ISA or the end of the input before the GE means
// the group has none; an ISA or the end before the IEA, that the
// interchange has none.
base::Error ReadAhead(std::istream& in, const parser::X12& main, std::optional<std::string>* ge,
                      std::optional<std::string>* iea) {
  in.clear();
  in.seekg(main.Offset());
  if (!in) return base::Errorf("x12split: cannot read ahead in the input");
  parser::X12 ahead(in, main);
  ahead.SkipElements();
  ahead.UseViews();
  bool in_group = !ge->has_value();
  while (ahead.Scan()) {
    const Tag tag = Classify(ahead.Segment().Name);
    if (tag == Tag::kGE && in_group) {
      *ge = ahead.RawView();
      in_group = false;
    } else if (tag == Tag::kGS) {
      in_group = false;
    } else if (tag == Tag::kIEA) {
      *iea = ahead.RawView();
      break;
    } else if (tag == Tag::kISA) {
      break;
    }
  }
  return ahead.Err();
}

// The split of one input.
class Split {
 public:
  Split(int* fileCount, std::vector<files::Made>* published, const WaitLimits& limits, Durability durability,
        std::stop_token ctx, std::istream& r, const Reopen& again, std::string_view fileIn, std::string_view outputDir)
      : fileCount_(fileCount),
        published_(published),
        limits_(limits),
        durability_(durability),
        ctx_(std::move(ctx)),
        main_(r),
        again_(again),
        fileIn_(fileIn),
        outputDir_(outputDir) {
    // The split handles segments whole: their elements are not needed, and
    // their bytes are copied only into the sets they belong to.
    main_.SkipElements();
    main_.UseViews();
  }

  Counted Run() {
    while (main_.Scan()) {
      if (count_ % 10 == 0 && ctx_.stop_requested()) return fail(ErrCancel);
      const parser::Segment& seg = main_.Segment();
      // A segment without a tag is bytes of the set it stands in, and goes
      // with it; an empty one outside every set has nothing to place.
      if (seg.Name.empty() && !cur_ && main_.RawView().empty()) continue;
      if (auto err = handle(seg, main_.RawView(), Classify(seg.Name))) return fail(err);
      ++count_;
    }
    if (main_.Err()) return fail(main_.Err());
    if (cur_) return fail(NoSe(*cur_));
    if (auto err = noneWaiting()) return fail(err);
    return Counted{count_, {}};
  }

 private:
  base::Error handle(const parser::Segment& seg, std::string_view raw, Tag tag) {
    switch (tag) {
      case Tag::kISA:
        if (auto err = noneWaiting()) return err;
        isa_ = raw;
        known_ge_.reset();
        known_iea_.reset();
        return {};
      case Tag::kGS:
        for (const auto& w : waiting_) {
          if (!w->ge) return NoTrailer(*w, "GE");
        }
        gs_ = raw;
        known_ge_.reset();
        return {};
      case Tag::kST:
        return start(raw);
      case Tag::kGE:
        for (const auto& w : waiting_) {
          if (!w->ge) w->ge = raw;
        }
        known_ge_.reset();
        return {};
      case Tag::kSE:
        if (cur_) return end(raw);
        break;
      default:
        break;
    }
    if (!seen_st_) {
      const std::string_view what = seg.Name.empty() ? raw : std::string_view(seg.Name);
      return base::Errorf("x12split: %s segment before expected ST", base::QuoteClip(what));
    }
    if (cur_) return append(*cur_, raw);
    if (tag == Tag::kIEA) {
      while (!waiting_.empty()) {
        auto out = take(0);
        if (!out->ge) return NoTrailer(*out, "GE");
        if (auto err = finish(*out, *out->ge, raw)) return err;
      }
      known_ge_.reset();
      known_iea_.reset();
    }
    // Any other segment between an SE and the next ST is written nowhere.
    return {};
  }

  base::Error start(std::string_view st) {
    if (cur_) return NoSe(*cur_);
    ++*fileCount_;
    const std::string path = mangleFile(fileIn_, outputDir_, *fileCount_);
    cur_ = std::make_unique<Output>();
    if (!spare_.empty()) {
      cur_->bytes.swap(spare_.back());
      spare_.pop_back();
    }
    cur_->folder = files::Dir(path);
    cur_->name = files::Base(path);
    // Error texts quote 64 bytes at most; the few after them tell whether
    // the ST goes on.
    cur_->st = st.substr(0, 68);
    // The first set's file is opened at once, so that an output folder that
    // takes no file fails the split before the input is read on.
    if (!seen_st_) {
      if (auto err = open(*cur_, true)) return err;
    }
    seen_st_ = true;
    if (auto err = append(*cur_, isa_)) return err;
    if (auto err = append(*cur_, gs_)) return err;
    return append(*cur_, st);
  }

  base::Error end(std::string_view se) {
    if (auto err = append(*cur_, se)) return err;
    auto out = std::move(cur_);
    if (known_ge_ && known_iea_) return finish(*out, *known_ge_, *known_iea_);
    if (out->file.is_open()) {
      // A set in its file waits there, holding no memory.
      if (auto err = handOver(*out, true)) return err;
      recycle(*out);
      ++waiting_open_;
      keepReserve();
    } else {
      waiting_memory_ += out->bytes.size();
    }
    waiting_.push_back(std::move(out));
    return keepWithinLimits();
  }

  // The error of the first set still waiting for a trailer, if any.
  base::Error noneWaiting() const {
    if (waiting_.empty()) return {};
    return NoTrailer(*waiting_.front(), waiting_.front()->ge ? "IEA" : "GE");
  }

  std::unique_ptr<Output> take(std::size_t at) {
    auto out = std::move(waiting_[at]);
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(at));
    waiting_memory_ -= out->bytes.size();
    if (out->file.is_open()) --waiting_open_;
    return out;
  }

  // Adds a segment with the input's terminator and line end. A set that
  // outgrows what stays in memory goes on in its output file.
  base::Error append(Output& o, std::string_view raw) {
    if (raw.size() >= kWriteChunk) {
      // A long segment goes to the set's file as it stands, never copied:
      // what the set holds so far first.
      if (base::Error err = handOver(o, &o == cur_.get())) return err;
      if (base::Error err = o.file.Write(raw)) return base::Wrapf(err, "x12split: %s", err.message());
      raw = {};
    }
    o.bytes += raw;
    o.bytes.push_back(main_.Separators().segment);
    o.bytes += main_.Crlf();
    if (o.bytes.size() >= (o.file.is_open() ? kWriteChunk : limits_.set_in_memory)) {
      return handOver(o, &o == cur_.get());
    }
    return {};
  }

  // Opens the set's output file. Where that fails while other sets hold
  // files open for their trailers (the process may be out of open files),
  // their trailers are read ahead and they are finished, and the open is
  // tried once more. That is only `may_read_ahead` while the main reader
  // stands inside the group, before its GE.
  base::Error open(Output& o, bool may_read_ahead) {
    const files::PublishOptions options{.sync = durability_.sync_each, .sync_folder = false};
    base::Error err = o.file.Open(o.folder, o.name, options);
    if (err && may_read_ahead && waiting_open_ > 0 && again_) {
      if (auto ahead = finishByReadingAhead()) return ahead;
      err = o.file.Open(o.folder, o.name, options);
    }
    if (err) return base::Wrapf(err, "x12split: %s", err.message());
    return {};
  }

  // Writes what `o` holds in memory to its output file, opened if need be.
  base::Error handOver(Output& o, bool may_read_ahead) {
    if (!o.file.is_open()) {
      if (auto err = open(o, may_read_ahead)) return err;
    }
    base::Error err = o.file.Write(o.bytes);
    o.bytes.clear();
    if (err) return base::Wrapf(err, "x12split: %s", err.message());
    return {};
  }

  base::Error finish(Output& o, std::string_view ge, std::string_view iea) {
    if (auto err = append(o, ge)) return err;
    if (auto err = append(o, iea)) return err;
    if (auto err = handOver(o, false)) return err;
    auto done = o.file.Commit();
    if (!done) return base::Wrapf(done.error(), "x12split: %s", done.error().message());
    published_->push_back(files::MadeAt(std::move(*done)));
    recycle(o);
    return {};
  }

  // Keeps the storage of a set's bytes for the sets after it, so that sets
  // of a steady size cost no fresh memory.
  void recycle(Output& o) {
    if (spare_.size() >= kSpares || o.bytes.capacity() > 2 * kWriteChunk) return;
    o.bytes.clear();
    spare_.push_back(std::move(o.bytes));
    o.bytes = std::string();
  }

  // Waiting sets beyond the memory allowed go to their files, the oldest
  // first; beyond the open files allowed, the trailers are read ahead.
  base::Error keepWithinLimits() {
    for (auto it = waiting_.begin(); waiting_memory_ > limits_.memory && it != waiting_.end(); ++it) {
      Output& o = **it;
      if (o.file.is_open() || o.bytes.empty()) continue;
      const std::size_t held = o.bytes.size();
      if (auto err = handOver(o, false)) {
        // Out of open files, say: the trailers are read ahead instead.
        if (waiting_open_ == 0 || !again_) return err;
        return finishByReadingAhead();
      }
      waiting_memory_ -= held;
      recycle(o);
      ++waiting_open_;
      keepReserve();
    }
    if (waiting_open_ <= limits_.open_files || !again_) return {};
    return finishByReadingAhead();
  }

  // Reads the trailers of the current group and interchange ahead, in a
  // second reading from where the main reader stands, and finishes every
  // waiting set: those in open files first, which frees them. The sets
  // still to come in this group then finish at their SE.
  base::Error finishByReadingAhead() {
    // Finishing a set takes a file for a moment.
    reserve_.reset();
    if (!ahead_) {
      base::Error err;
      ahead_ = again_(&err);
      if (!ahead_) return err;
    }
    std::optional<std::string> ge = known_ge_, iea = known_iea_;
    if (auto err = ReadAhead(*ahead_, main_, &ge, &iea)) return err;
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < waiting_.size();) {
        if (pass == 0 && !waiting_[i]->file.is_open()) {
          ++i;
          continue;
        }
        auto out = take(i);
        const std::optional<std::string>& g = out->ge ? out->ge : ge;
        if (!g) return NoTrailer(*out, "GE");
        if (!iea) return NoTrailer(*out, "IEA");
        if (auto err = finish(*out, *g, *iea)) return err;
      }
    }
    known_ge_ = ge;
    known_iea_ = iea;
    return {};
  }

  // While many sets wait in open files, one more file is held in reserve,
  // so that the waiting sets can still be finished once the process can
  // open no more.
  void keepReserve() {
    if (reserve_ || waiting_open_ < kReserveAt) return;
    if (auto r = sys::SourceFile::Open(fileIn_)) reserve_ = std::move(*r);
  }

  // Every way out while sets are open or waiting drops them: an output file
  // that exists is always a whole set.
  Counted fail(base::Error err) {
    if (cur_) cur_->file.Abandon();
    for (auto& w : waiting_) w->file.Abandon();
    return Counted{count_, std::move(err)};
  }

  int* fileCount_;
  std::vector<files::Made>* published_;
  const WaitLimits& limits_;
  Durability durability_;
  std::stop_token ctx_;
  parser::X12 main_;
  const Reopen& again_;
  std::string fileIn_, outputDir_;
  std::unique_ptr<std::istream> ahead_;
  static constexpr std::size_t kSpares = 8;
  static constexpr std::size_t kReserveAt = 8;
  std::unique_ptr<sys::SourceFile> reserve_;
  std::vector<std::string> spare_;

  std::string isa_, gs_;
  std::unique_ptr<Output> cur_;
  std::deque<std::unique_ptr<Output>> waiting_;
  std::size_t waiting_memory_ = 0;
  std::size_t waiting_open_ = 0;
  // Trailers read ahead, for the sets still to come of this group and of
  // this interchange.
  std::optional<std::string> known_ge_, known_iea_;
  bool seen_st_ = false;
  std::int64_t count_ = 0;
};

// The longest output name made: a folder takes names of 255 (bytes, or
// UTF-16 units on Windows, never more than the bytes), and a taken name
// gets a "_2" up to "_10000" before its extension.
constexpr std::size_t kMostName = 255 - 6;

// `s` cut to at most `n` bytes, at a character's start.
void CutTo(std::string& s, std::size_t n) {
  if (s.size() <= n) return;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
}

}  // namespace

std::string mangleFile(std::string_view fileIn, std::string_view outputDir, int fileCount) {
  const std::string base = files::Base(fileIn);
  std::string ext(files::Ext(base));
  std::string stem = base.substr(0, base.size() - ext.size());
  const base::CivilTime t = base::LocalTime(base::Now());
  const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  const std::string number = fmt::sprintf("%d_", fileCount);
  const std::string when = fmt::sprintf("%04d-%02d-%02d", t.year, t.month, t.day) +
                           fmt::sprintf("-%02d-%02d-%02d", hour12, t.minute, t.second) + "_split";
  // The input's name gives way first; its extension keeps the output's
  // type, so only an extension that alone is too long loses its end.
  const std::size_t fixed = number.size() + when.size();
  if (fixed + stem.size() + ext.size() > kMostName) {
    CutTo(ext, kMostName - fixed);
    CutTo(stem, kMostName - fixed - ext.size());
  }
  const std::string name = number + stem + when + ext;
  if (!outputDir.empty()) return files::Join(outputDir, name);
  return files::Join(files::Dir(fileIn), name);
}

Counted Splitter::split(std::stop_token ctx, std::istream& r, const Reopen& again, std::string_view fileIn,
                        std::string_view outputDir) {
  return Split(&fileCount_, &published_, limits_, durability_, std::move(ctx), r, again, fileIn, outputDir).Run();
}

Counted Splitter::Write(std::stop_token ctx, std::string_view glob, std::string_view outputDir) {
  auto matches = files::GlobPath(glob);
  if (!matches) return Counted{fileCount_, matches.error()};
  for (const std::string& name : *matches) {
    // Only the folder's own regular files are split: a folder that the
    // pattern also matches is not an input, a pipe or device is never opened
    // for reading (it could hang the job or never end), and a link is never
    // read through.
    files::OpenedInput opened = files::OpenInput(name);
    if (!opened.skip.empty()) {
      skipped_.push_back({name, opened.skip});
      continue;
    }
    if (opened.err) return Counted{fileCount_, base::Wrapf(opened.err, "x12split: %s", opened.err.message())};
    std::shared_ptr<sys::SourceFile> file = std::move(opened.file);
    SourceIn r(file);
    // The second reading, where trailers are read ahead, shares the open
    // file.
    const Reopen again = [&file](base::Error*) -> std::unique_ptr<std::istream> {
      return std::make_unique<SourceIn>(file);
    };
    Counted c = split(ctx, r, again, name, outputDir);
    if (c.err) {
      if (base::Is(c.err, ErrCancel)) return Counted{fileCount_, c.err};
      // Which input failed, then the reader's or the splitter's own text.
      return Counted{fileCount_, base::Wrapf(c.err, "%s: %s", name, c.err.message())};
    }
  }
  return Counted{fileCount_, {}};
}

}  // namespace x12split
