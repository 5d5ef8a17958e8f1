// A small key/value store kept in one append-only file (".jdb"). Keys live
// in named buckets; values are JSON texts. The file is a plain sequence of
// records, each: key length K and value length V (unsigned 32-bit,
// big-endian), the full key "bucket|key" (K bytes) and the value (V bytes of
// JSON; V = 0 deletes the key). The last record of a key wins. Only the key
// directory lives in memory; a value costs one read when it is fetched.
//
// The X12 standards databases are files of this kind; the validation opens
// them read-only. A handle serves one thread at a time.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.hpp"
#include "pkg/jsondb/fields.hpp"

namespace jsondb {

// Returned by Get when the bucket or the key is absent.
inline const base::Error KeyNotFound = base::Error::Sentinel("Key not found");

// A read-only handle (OpenReadOnly). Every operation but Stats on a closed
// handle is a programming error and crashes. A read-write handle whose
// reopen after Compact failed is not closed: its operations return that
// error (Keys and Buckets give nothing) until it is closed.
class Database {
 public:
  virtual ~Database() = default;

  // Closes the data file; the handle is closed even when that fails.
  virtual base::Error Close() = 0;

  // Writes the entries of `bucket` whose keys match `pattern` to `file` as
  // one object: "{\n", the entries in ascending key order separated by
  // ",\n", each as " \"key\" : " and the value exactly as stored, then
  // "\n}\n". Keys are JSON strings (control characters as escapes); a key
  // that is not UTF-8 fails the export before anything is written. Returns
  // the number of entries written; a value that cannot be read, or a failed
  // write, ends the export with that error.
  virtual std::pair<int, base::Error> Export(std::ostream& file, std::string_view bucket,
                                             std::string_view pattern) = 0;

  // The stored JSON text of (bucket, key), or KeyNotFound.
  virtual base::Result<std::string> GetRaw(std::string_view bucket, std::string_view key) = 0;

  // Reads (bucket, key) and decodes it into `out`: a nlohmann::json (or
  // ordered_json), or a record described by JsonFields (see fields.hpp).
  // Returns KeyNotFound or the read error. A value that does not decode
  // still counts as found: no error, and `out` keeps what was filled.
  template <typename T>
  base::Error Get(std::string_view bucket, std::string_view key, T* out);

  // The keys of `bucket` that match the file-name pattern (star, question
  // mark, character classes, backslash quoting; the star and the question
  // mark do not match "/"). An absent bucket, or a malformed pattern, gives
  // no keys. The order is that of the in-memory directory.
  virtual std::vector<std::string> Keys(std::string_view bucket, std::string_view pattern) = 0;

  // The names of the buckets that hold live keys, in ascending order (for
  // tools that show a store).
  virtual std::vector<std::string> Buckets() = 0;

  // (deletion records, all records) read when the file was opened.
  virtual std::pair<uint32_t, uint32_t> Stats() const = 0;
};

// A read-write handle (Open).
class RWDatabase : public Database {
 public:
  // Compact when more than 50000 deletion records were read at open.
  virtual base::Error AutoCompact() = 0;
  // Rewrites the file with the live values only and reopens it.
  virtual base::Error Compact() = 0;
  // Appends a deletion record (also for an absent key) and drops the key.
  virtual base::Error Delete(std::string_view bucket, std::string_view key) = 0;
  // Forces the file's data to stable storage.
  virtual base::Error Flush() = 0;
  // Decodes one JSON object from `reader` (the whole input: anything after
  // it, or a value that is not an object, is refused) and stores each
  // member under its name in `bucket`. Returns the number of members
  // stored; a decoding error stores nothing, a failed store ends the import
  // with its error.
  virtual std::pair<int, base::Error> Import(std::istream& reader, std::string_view bucket) = 0;

  // Encodes `value` as JSON (anything nlohmann::json takes) and appends it
  // as the value of (bucket, key). An encoding error writes nothing; so does
  // a bucket or key that contains "|", and a record that would take the
  // file past 4 GiB. After a failed write the directory is as it was, and
  // what part of the record reached the file is cut off again.
  template <typename T>
  base::Error Put(std::string_view bucket, std::string_view key, const T& value);

 protected:
  virtual base::Error PutEncoded(std::string_view bucket, std::string_view key, std::string value) = 0;
};

// Opens the store at `path` for reading and appending, creating it when
// missing, and builds the key directory. A last record cut short (by a
// write that did not finish), in its header, its key or its value, is
// dropped from the file, so that the store opens after a crash and later
// records land where the next open finds them.
base::Result<std::unique_ptr<RWDatabase>> Open(const std::string& path);
// Opens an existing store read-only.
base::Result<std::unique_ptr<Database>> OpenReadOnly(const std::string& path);

template <typename T>
base::Error Database::Get(std::string_view bucket, std::string_view key, T* out) {
  base::Result<std::string> raw = GetRaw(bucket, key);
  if (!raw) return raw.error();
  if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>) {
    *out = T::parse(*raw, nullptr, false);
    if (out->is_discarded()) *out = nullptr;
  } else {
    Fields fields;
    JsonFields(fields, *out);
    fields.Decode(*raw);
  }
  return {};
}

template <typename T>
base::Error RWDatabase::Put(std::string_view bucket, std::string_view key, const T& value) {
  std::string encoded;
  try {
    if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>) {
      encoded = value.dump();
    } else {
      encoded = nlohmann::json(value).dump();
    }
  } catch (const nlohmann::json::exception& e) {
    return base::Errorf("jsondb: %s", e.what());
  }
  return PutEncoded(bucket, key, std::move(encoded));
}

}  // namespace jsondb
