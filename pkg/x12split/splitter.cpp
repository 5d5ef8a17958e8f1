#include "pkg/x12split/splitter.hpp"

#include <cerrno>
#include <deque>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "lib/base/clock.hpp"
#include "lib/base/quote.hpp"
#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "lib/parser/x12.hpp"

namespace x12split {
namespace {

constexpr std::size_t kBufferSize = 4096;

std::string ErrnoText(int e) { return std::generic_category().message(e); }

// The group and interchange envelope segments that the look-ahead reader
// has passed but the main reader has not reached yet.
struct Envelope {
  std::int64_t index;
  std::string tag;
  std::string raw;
};

bool IsEnvelope(const std::string& tag) {
  return tag == "GE" || tag == "IEA" || tag == "GS" || tag == "ISA";
}

class LookAhead {
 public:
  explicit LookAhead(std::istream& in) : reader_(in) {}

  // The GE that closes the group of the segment at `at` and the IEA that
  // closes its interchange; either is empty when the input has none. Only
  // envelope segments are kept between the two readers' positions, so an
  // interchange with many groups never has more than its GE, GS and IEA
  // texts in memory.
  base::Error Trailers(std::int64_t at, std::string* ge, std::string* iea) {
    ge->clear();
    iea->clear();
    while (!ahead_.empty() && ahead_.front().index <= at) ahead_.pop_front();
    std::size_t k = 0;
    const Envelope* e = entry(at, k);
    if (e != nullptr && e->tag == "GE") {
      *ge = e->raw;
      ++k;
    }
    // The IEA comes after the group's GE; other groups of the same
    // interchange may stand between. A new ISA first means there is none.
    for (;; ++k) {
      e = entry(at, k);
      if (e == nullptr || e->tag == "ISA") break;
      if (e->tag == "IEA") {
        *iea = e->raw;
        break;
      }
    }
    return reader_.Err();
  }

 private:
  // The k-th envelope segment after `at`, reading on as far as needed.
  const Envelope* entry(std::int64_t at, std::size_t k) {
    while (ahead_.size() <= k) {
      if (!reader_.Scan()) return nullptr;
      const parser::Segment& s = reader_.Segment();
      if (s.Index > at && IsEnvelope(s.Name)) ahead_.push_back({s.Index, s.Name, s.Raw});
    }
    return &ahead_[k];
  }

  parser::X12 reader_;
  std::deque<Envelope> ahead_;
};

}  // namespace

struct OutputFile::Impl {
  char buf[kBufferSize];
  std::ofstream out;
};

OutputFile::~OutputFile() {
  if (impl_ && impl_->out.is_open()) impl_->out.close();
}

base::Error OutputFile::Write(std::string_view bytes) {
  errno = 0;
  impl_->out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!impl_->out) return base::Errorf("x12split: write %s: %s", name_, ErrnoText(errno ? errno : EIO));
  return {};
}

base::Error OutputFile::Close() {
  if (!impl_->out.is_open()) return {};
  errno = 0;
  impl_->out.flush();
  const bool flushed = static_cast<bool>(impl_->out);
  const int flush_errno = errno;
  impl_->out.close();
  // A failed final write must not pass for a complete file.
  if (!flushed || !impl_->out) {
    return base::Errorf("x12split: write %s: %s", name_, ErrnoText(flush_errno ? flush_errno : EIO));
  }
  return {};
}

void OutputFile::Remove() {
  if (impl_->out.is_open()) impl_->out.close();
  std::error_code ec;
  std::filesystem::remove(files::Path(name_), ec);
}

base::Result<std::unique_ptr<OutputFile>> newOutputFile(std::string_view fileIn, std::string_view outputDir,
                                                        int fileCount) {
  auto f = std::unique_ptr<OutputFile>(new OutputFile());
  f->name_ = mangleFile(fileIn, outputDir, fileCount);
  f->impl_ = std::make_unique<OutputFile::Impl>();
  f->impl_->out.rdbuf()->pubsetbuf(f->impl_->buf, kBufferSize);
  errno = 0;
  f->impl_->out.open(files::Path(f->name_), std::ios::binary | std::ios::out | std::ios::trunc);
  if (!f->impl_->out.is_open()) {
    return base::Fail(base::Errorf("x12split: create %s: %s", f->name_, ErrnoText(errno ? errno : EIO)));
  }
  return f;
}

base::Error writeSegment(OutputFile& output, std::string_view raw, char sep1, std::string_view crlf) {
  if (auto err = output.Write(raw)) return err;
  if (auto err = output.Write(std::string_view(&sep1, 1))) return err;
  return output.Write(crlf);
}

std::string mangleFile(std::string_view fileIn, std::string_view outputDir, int fileCount) {
  const std::string base = files::Base(fileIn);
  const std::string ext(files::Ext(base));
  const std::string stem = base.substr(0, base.size() - ext.size());
  const base::CivilTime t = base::LocalTime(base::Now());
  const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  const std::string name =
      fmt::sprintf("%d_%s%s%s_split%s", fileCount, stem,
                   fmt::sprintf("%04d-%02d-%02d", t.year, t.month, t.day),
                   fmt::sprintf("-%02d-%02d-%02d", hour12, t.minute, t.second), ext);
  if (!outputDir.empty()) return files::Join(outputDir, name);
  return files::Join(files::Dir(fileIn), name);
}

Counted Splitter::split(std::stop_token ctx, std::istream& r, std::istream& rs, std::string_view fileIn,
                        std::string_view outputDir) {
  parser::X12 main(r);
  LookAhead ahead(rs);
  std::string isa, gs, ge, iea;
  std::unique_ptr<OutputFile> out;
  std::string st;  // the ST of the open output file
  bool seen_st = false;
  int count = 0;

  // Every way out while a set is open removes its partial file: an output
  // file that exists is always a whole set.
  auto fail = [&](base::Error err) {
    if (out) out->Remove();
    return Counted{count, std::move(err)};
  };

  while (main.Scan()) {
    if (count % 10 == 0 && ctx.stop_requested()) return fail(ErrCancel);
    const parser::Segment& seg = main.Segment();
    const std::string& tag = seg.Name;
    const parser::Separators seps = main.Separators();
    const std::string_view crlf = main.Crlf();
    if (tag.empty()) continue;
    if (tag == "ISA") {
      isa = seg.Raw;
    } else if (tag == "GS") {
      gs = seg.Raw;
    } else if (tag == "ST") {
      if (out) {
        return fail(base::Errorf("x12split: transaction set %s has no SE", base::Quote(st)));
      }
      ++fileCount_;
      auto created = newOutputFile(fileIn, outputDir, fileCount_);
      if (!created) return fail(created.error());
      out = std::move(*created);
      st = seg.Raw;
      seen_st = true;
      for (std::string_view s : {std::string_view(isa), std::string_view(gs), std::string_view(seg.Raw)}) {
        if (auto err = writeSegment(*out, s, seps.segment, crlf)) return fail(err);
      }
    } else if (tag == "SE" && out) {
      if (ge.empty()) {
        if (auto err = ahead.Trailers(seg.Index, &ge, &iea)) return fail(err);
      }
      for (std::string_view s : {std::string_view(seg.Raw), std::string_view(ge), std::string_view(iea)}) {
        if (auto err = writeSegment(*out, s, seps.segment, crlf)) return fail(err);
      }
      if (auto err = out->Close()) return fail(err);
      out.reset();
    } else if (tag == "GE") {
      ge.clear();
      iea.clear();
    } else if (!seen_st) {
      return Counted{0, base::Errorf("x12split: %s segment before expected ST", base::Quote(tag))};
    } else if (out) {
      if (auto err = writeSegment(*out, seg.Raw, seps.segment, crlf)) return fail(err);
    }
    ++count;
  }
  if (main.Err()) return fail(main.Err());
  if (out) return fail(base::Errorf("x12split: transaction set %s has no SE", base::Quote(st)));
  return Counted{count, {}};
}

Counted Splitter::Write(std::stop_token ctx, std::string_view glob, std::string_view outputDir) {
  auto matches = files::GlobPath(glob);
  if (!matches) return Counted{fileCount_, matches.error()};
  for (const std::string& name : *matches) {
    std::error_code ec;
    // Only files are split; a folder that the pattern also matches is not
    // an input.
    if (std::filesystem::is_directory(files::Path(name), ec)) continue;
    // Both handles are closed when this input's split ends.
    std::ifstream r(files::Path(name), std::ios::binary);
    if (!r.is_open()) return Counted{fileCount_, base::Errorf("x12split: open %s: %s", name, ErrnoText(errno ? errno : ENOENT))};
    std::ifstream rs(files::Path(name), std::ios::binary);
    if (!rs.is_open()) return Counted{fileCount_, base::Errorf("x12split: open %s: %s", name, ErrnoText(errno ? errno : ENOENT))};
    Counted c = split(ctx, r, rs, name, outputDir);
    if (c.err) return Counted{fileCount_, c.err};
  }
  return Counted{fileCount_, {}};
}

}  // namespace x12split
