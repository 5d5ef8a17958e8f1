// One X12 standards database: a store file of one release, opened
// read-only, and the fetches of its records.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.hpp"
#include "pkg/jsondb/jsondb.hpp"
#include "pkg/validstd/records.hpp"

namespace validstd {

class Metadata;

struct Standard {
  std::unique_ptr<jsondb::Database> Db;
  std::string Release;
  // The keys of each bucket read so far, in byte order: the store is read
  // only, and a schema asks for the rows of every segment of its set, so
  // each bucket is listed once and each question is a range of it.
  std::map<std::string, std::vector<std::string>, std::less<>> KeyCache;

  // Closes the store.
  base::Error Close();

  // The schema of transaction set `tsNum` of this release, built from the
  // records; on an error the partly filled schema comes back with it.
  std::pair<std::shared_ptr<Metadata>, base::Error> FetchMetadata(std::string_view tsNum);

  // Every transaction set of the release, sorted by number (as text).
  base::Result<std::vector<Transaction>> FetchRelease();

  // One transaction set and its segment rows sorted by offset; a set that is
  // not there is the store's KeyNotFound.
  struct TransactionRows {
    Transaction transaction;
    std::vector<Segment> segments;
  };
  base::Result<TransactionRows> FetchTransaction(std::string_view tsNum);

  // The elements of a segment (or the components of a composite), sorted by
  // position, and its syntax rules.
  struct ElementRows {
    std::vector<Element> elements;
    std::vector<SyntaxRule> rules;
  };
  base::Result<ElementRows> FetchSegment(std::string_view id);
  base::Result<ElementRows> FetchComposite(std::string_view id);

  // The code list of a simple element.
  base::Result<Definitions> FetchDefinitions(std::string_view elemId);
};

// The path of the file "<std>_<release>.jdb" in `dir`.
std::string StandardPath(std::string_view dir, std::string_view std, std::string_view release);

// Opens read-only the file "<std>_<release>.jdb" in `dir`; the store's
// open error comes back unchanged.
base::Result<Standard> OpenStandard(std::string_view dir, std::string_view std, std::string_view release);

}  // namespace validstd
