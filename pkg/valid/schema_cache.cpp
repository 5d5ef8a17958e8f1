// The schemas of the process: each release and transaction set is loaded
// once, on a loader thread of its own, and then shared by every run.
#include <map>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

#include <fmt/printf.h>

#include "lib/base/log.hpp"
#include "pkg/valid/errors.hpp"
#include "pkg/valid/state.hpp"
#include "pkg/valid/validation.hpp"
#include "pkg/validstd/standard.hpp"

namespace valid {

namespace {

using Schema = std::shared_ptr<const validstd::Metadata>;

// Filled under the validation's lock; never emptied or destroyed.
std::map<std::string, Schema, std::less<>>& CacheMeta() {
  static auto* cache = new std::map<std::string, Schema, std::less<>>();
  return *cache;
}

// What the loader hands back. The loader keeps its own reference, so a
// caller that stopped waiting leaves it to finish alone.
struct Load {
  std::mutex mu;
  base::Result<Schema> result = base::Fail(base::Error("schema not loaded"));
  std::stop_source done;
};

base::Result<Schema> LoadSchema(const std::string& dir, const std::string& release, int64_t number) {
  auto std = validstd::OpenStandard(dir, "x12", release);
  if (!std) {
    // The file looked for is named: the usual cause is a database missing
    // beside the programs.
    const std::string path = validstd::StandardPath(dir, "x12", release);
    base::Logf("Validation: standards database of release %s in %s: %s", release, dir, std.error().message());
    const std::string why = std.error().message();
    if (why.find(path) != std::string::npos) {
      return base::Fail(base::Wrapf(ErrNoStandard, "%s: %s", ErrNoStandard.message(), why));
    }
    return base::Fail(base::Wrapf(ErrNoStandard, "%s: %s: %s", ErrNoStandard.message(), path, why));
  }
  auto [meta, err] = std->FetchMetadata(fmt::sprintf("%d", number));
  std->Close();
  if (err) {
    base::Logf("Validation: transaction set %d of release %s: %s", number, release, err.message());
    return base::Fail(ErrSetNotInDB);
  }
  return Schema(std::move(meta));
}

}  // namespace

base::Result<Schema> Validation::LoadMetadata(std::string_view release, int64_t tsNumber) {
  const std::string key = fmt::sprintf("%s_%d", release, tsNumber);
  {
    std::lock_guard g(Lock());
    auto it = CacheMeta().find(key);
    if (it != CacheMeta().end()) return it->second;
  }

  auto load = std::make_shared<Load>();
  std::shared_ptr<StopQueue> stop = StopSignal();
  const std::string dir = StdDir();
  const std::string rel(release);
  auto run = [load, dir, rel, tsNumber] {
    base::Result<Schema> r = LoadSchema(dir, rel, tsNumber);
    {
      std::lock_guard g(load->mu);
      load->result = std::move(r);
    }
    load->done.request_stop();
  };
  try {
    std::thread(run).detach();
  } catch (const std::system_error&) {
    // No thread to be had: load here, without the chance to stop it.
    run();
  }
  // A stop request or the loader's end, whichever comes first.
  if (stop->Take(load->done.get_token())) return base::Fail(ErrInterrupt);

  base::Result<Schema> result = base::Fail(base::Error("schema not loaded"));
  {
    std::lock_guard g(load->mu);
    result = load->result;
  }
  if (!result) return result;
  std::lock_guard g(Lock());
  // Two runs may have loaded the set at once; every one uses the first.
  auto [it, added] = CacheMeta().emplace(key, *result);
  if (added) base::Logf("Validation: loaded transaction set %d of release %s", tsNumber, release);
  return it->second;
}

bool Validation::SegmentDefined(std::string_view release, std::string_view id) {
  static auto* known = new std::map<std::string, bool, std::less<>>();
  static auto* mu = new std::mutex();
  const std::string key = fmt::sprintf("%s_%s", release, id);
  std::lock_guard g(*mu);
  if (auto it = known->find(key); it != known->end()) return it->second;
  bool defined = false;
  if (auto std = validstd::OpenStandard(StdDir(), "x12", std::string(release))) {
    auto rows = std->FetchSegment(id);
    defined = rows && !rows->elements.empty();
    std->Close();
  }
  // A tag of the input is kept only while the cache stays small.
  if (known->size() < 4096) known->emplace(key, defined);
  return defined;
}

}  // namespace valid
