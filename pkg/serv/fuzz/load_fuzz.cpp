// Any bytes given to the job-file reader either load or fail with a message;
// a job that loads saves, and what it saves loads again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

#include "pkg/serv/job.hpp"
#include "pkg/serv/job_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    // Protected values need a machine key: a throwaway one.
    static std::string key = "/tmp/serv_load_fuzz." + std::to_string(getpid()) + "/machine.key";
    setenv("VNSERVER_MACHINE_KEY", key.c_str(), 1);
    return true;
  }();
  (void)once;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto job = serv::Load(bytes);
  if (!job) {
    if (job.error().message().empty()) __builtin_trap();
    return 0;
  }
  auto saved = serv::Encode(*job);
  if (!saved) __builtin_trap();
  auto again = serv::Load(*saved);
  if (!again) __builtin_trap();
  auto resaved = serv::Encode(*again);
  if (!resaved) __builtin_trap();
  // Protected values differ from save to save; everything else is stable.
  if (saved->find(serv::kProtectedMarker) == std::string::npos && *saved != *resaved) __builtin_trap();
  return 0;
}
