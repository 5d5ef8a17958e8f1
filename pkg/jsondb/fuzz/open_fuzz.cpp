// Any bytes as a store file: opening it, read-only and read-write, must give
// a handle or an error, and everything a handle offers must then work
// without crashing or allocating more than the file holds. (Compaction is
// left out: its flushes to the disk would slow every run a hundredfold.)
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "pkg/jsondb/jsondb.hpp"

namespace {

struct Rec {
  std::string SegmID, Req, Notes;
  int64_t Offset = 0;
  int Level = 0;
  bool Sub = false;
  double Ratio = 0;
};

void JsonFields(jsondb::Fields& f, Rec& r) {
  f.Text("SegmID", &r.SegmID).Text("Req", &r.Req).Text("Notes", &r.Notes).Int("Offset", &r.Offset);
  f.Int("Level", &r.Level).Bool("Sub", &r.Sub).Number("Ratio", &r.Ratio);
}

const std::string& Path() {
  static const std::string* p = new std::string("/tmp/jsondb_open_fuzz_" + std::to_string(getpid()) + ".jdb");
  return *p;
}

void Write(const uint8_t* data, size_t size) {
  std::ofstream out(Path(), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void ReadAll(jsondb::Database& db) {
  for (const std::string& bucket : db.Buckets()) {
    for (const char* pattern : {"*", "?*_*", "[a-z]*", "\\*", "[", "4010_850_*"}) {
      for (const std::string& key : db.Keys(bucket, pattern)) {
        Rec r;
        (void)db.Get(bucket, key, &r);
        nlohmann::json j;
        (void)db.Get(bucket, key, &j);
      }
    }
    std::ostringstream sink;
    (void)db.Export(sink, bucket, "*");
  }
  (void)db.GetRaw("TR", "x");
  (void)db.Stats();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Write(data, size);
  if (auto ro = jsondb::OpenReadOnly(Path())) {
    ReadAll(**ro);
    (void)(*ro)->Close();
  }
  if (auto rw = jsondb::Open(Path())) {
    ReadAll(**rw);
    (void)(*rw)->Put("TR", "fuzz", nlohmann::json{{"SegmID", "ST"}});
    (void)(*rw)->Delete("SE", "fuzz");
    ReadAll(**rw);
    (void)(*rw)->Close();
  }
  // Every decoding path of a value, straight from the input.
  Rec r;
  jsondb::Fields f;
  JsonFields(f, r);
  (void)f.Decode(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
