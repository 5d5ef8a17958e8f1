/*
 * Reads delimited records from a stream and presents each as a parser segment: every field becomes
 * an element named by its position, and Raw joins the fields with '|'. The csv::Reader is created
 * on the first Scan, so SetSep calls made before that still take effect; a read error is kept in
 * err_ and stops all later Scans.
 */
#include "lib/parser/csv.hpp"

#include "lib/base/utf.hpp"
#include "lib/csv/csv.hpp"

namespace parser {

CSV::CSV(std::istream& in, std::string_view sep) : in_(&in) { SetSep(sep); }

CSV::~CSV() = default;

void CSV::SetSep(std::string_view sep) {
  if (sep.empty()) return;
  int width = 0;
  sep_ = base::DecodeRune(sep, &width);
}

bool CSV::Scan() {
  if (!ready_) {
    ready_ = true;
    csv::ReaderOptions opts;
    opts.comma = sep_;
    opts.fields_per_record = -1;  // records may differ in length
    reader_ = std::make_unique<csv::Reader>(*in_, opts);
  }
  if (err_ || !reader_) return false;
  base::Error e = reader_->Read(&record_);
  if (base::Is(e, csv::End())) {
    reader_.reset();
    return false;
  }
  if (e) {
    err_ = e;
    return false;
  }
  ++index_;
  segm_.Index = index_;
  segm_.Name.clear();
  segm_.Text.clear();
  segm_.Raw.clear();
  segm_.Elems.resize(record_.size());
  for (std::size_t i = 0; i < record_.size(); ++i) {
    // Raw uses '|' whatever the input delimiter: "a\tb" read with a tab gives "a|b".
    if (i > 0) segm_.Raw.push_back('|');
    segm_.Raw += record_[i];
    Element& el = segm_.Elems[i];
    el.Name = std::to_string(i);
    el.Text = record_[i];
    el.Sub = false;
    el.SubIndex = 0;
  }
  return true;
}

}  // namespace parser
