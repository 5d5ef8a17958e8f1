/*
 * Runs the command-line actions on a jsondb store. create builds a new store from BUCKET=FILE
 * specs; buckets, keys, get and export read an existing store opened read-only. Run checks the
 * argument count for each command and returns 2 with the usage text on a bad call, 1 when a store
 * operation fails and 0 otherwise. Create writes to a sibling ".new" file and renames it over the
 * store only after every import, the flush and the close succeeded.
 */
#include "tools/jdbtool/jdbtool.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>
#include <system_error>


#include "lib/files/path.hpp"
#include "lib/sys/rename.hpp"
#include "pkg/jsondb/jsondb.hpp"

namespace jdbtool {

namespace {

void RemoveFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(files::Path(path), ec);
}

// Builds the store under a temporary name and puts it in place only when
// every bucket went in, so that a failed build leaves the old store as it
// was.
int Create(const std::string& store, const std::vector<std::string>& specs, std::istream& in, std::ostream& out,
           std::ostream& err) {
  const std::string tmp = store + ".new";
  // Clears any ".new" left by an earlier failed build, so the build starts from no file rather
  // than a leftover one.
  RemoveFile(tmp);
  auto opened = jsondb::Open(tmp);
  if (!opened) {
    err << "jdbtool: " << opened.error().message() << "\n";
    return 1;
  }
  std::unique_ptr<jsondb::RWDatabase> db = std::move(*opened);
  // Closes the database before deleting its file and returns 1, so each error after opening leaves
  // no ".new" behind.
  auto fail = [&](const std::string& msg) {
    db->Close();
    RemoveFile(tmp);
    err << "jdbtool: " << msg << "\n";
    return 1;
  };
  for (const std::string& spec : specs) {
    size_t eq = spec.find('=');
    // Rejects a spec with no '=', an empty bucket ("=a.json") or an empty file name ("b="). A file
    // of "-" reads from the input stream instead.
    if (eq == std::string::npos || eq == 0 || eq + 1 == spec.size()) return fail("expected BUCKET=FILE, got " + spec);
    const std::string bucket = spec.substr(0, eq);
    const std::string file = spec.substr(eq + 1);
    std::ifstream f;
    std::istream* src = &in;
    if (file != "-") {
      f.open(files::Path(file), std::ios::binary);
      if (!f) return fail("cannot open " + file);
      src = &f;
    }
    auto [n, e] = db->Import(*src, bucket);
    if (e) return fail(file + ": " + e.message());
    out << bucket << ": " << n << " keys from " << file << "\n";
  }
  if (base::Error e = db->Flush(); e) return fail(e.message());
  // A failed Close is handled here rather than by fail, which would close the database a second
  // time.
  if (base::Error e = db->Close(); e) {
    RemoveFile(tmp);
    err << "jdbtool: " << e.message() << "\n";
    return 1;
  }
  if (base::Error e = sys::ReplaceRename(tmp, store); e) {
    RemoveFile(tmp);
    err << "jdbtool: " << e.message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  auto usage = [&] {
    err << kUsage;
    return 2;
  };
  if (args.size() < 2) return usage();
  const std::string& cmd = args[0];
  const std::string& store = args[1];
  if (cmd == "create") {
    if (args.size() < 3) return usage();
    return Create(store, std::vector<std::string>(args.begin() + 2, args.end()), in, out, err);
  }

  // keys and export take a bucket and an optional pattern; get takes a bucket and a key; buckets
  // takes nothing beyond the store.
  size_t want_min = 2, want_max = 2;
  if (cmd == "buckets") {
  } else if (cmd == "keys" || cmd == "export") {
    want_min = 3, want_max = 4;
  } else if (cmd == "get") {
    want_min = want_max = 4;
  } else {
    return usage();
  }
  if (args.size() < want_min || args.size() > want_max) return usage();

  auto opened = jsondb::OpenReadOnly(store);
  if (!opened) {
    err << "jdbtool: " << opened.error().message() << "\n";
    return 1;
  }
  jsondb::Database& db = **opened;
  // For get, args[3] is the key and this pattern goes unused; keys and export fall back to "*"
  // when no pattern is given.
  const std::string pattern = args.size() > 3 ? args[3] : "*";
  if (cmd == "buckets") {
    for (const std::string& b : db.Buckets()) out << b << "\n";
  } else if (cmd == "keys") {
    std::vector<std::string> keys = db.Keys(args[2], pattern);
    // Sorted so the listing comes out in the same order on every run.
    std::sort(keys.begin(), keys.end());
    for (const std::string& k : keys) out << k << "\n";
  } else if (cmd == "get") {
    base::Result<std::string> v = db.GetRaw(args[2], args[3]);
    if (!v) {
      err << "jdbtool: " << args[2] << " " << args[3] << ": " << v.error().message() << "\n";
      return 1;
    }
    out << *v << "\n";
  } else {
    auto [n, e] = db.Export(out, args[2], pattern);
    if (e) {
      err << "jdbtool: " << e.message() << "\n";
      return 1;
    }
    // The count goes to err so that out holds only the exported entries.
    err << n << " entries\n";
  }
  return 0;
}

}  // namespace jdbtool
