// The control numbers of generated acknowledgements, kept across runs and
// programs in "controlnum.json" of the settings folder.
//
// Each number is taken in one step under the validation's lock and an OS
// lock on "controlnum.lock" beside the file (never replaced, so it excludes
// every other program of the user), held across reading and writing; the
// file itself is rewritten whole through an atomic replace, so a crash
// leaves the old numbers or the new ones, never an empty file.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "lib/files/path.hpp"
#include "lib/files/replace.hpp"
#include "lib/settlet/settlet.hpp"
#include "lib/sys/filelock.hpp"
#include "pkg/valid/state.hpp"
#include "pkg/valid/validation.hpp"

namespace valid {

namespace {

// Generated control numbers are "1" and eight digits; after the last one
// the numbers start again at 1, so ISA13, GS06 and ST02 keep their width.
constexpr int64_t kMaxControl = 99999999;

struct CtrlNum {
  int64_t IsaControl = 1;
  int64_t GsControl = 1;
  int64_t StControl = 1;
};

// Reads the numbers. Only a missing file starts them at 1: any other
// failure would hand partners numbers they have seen before.
base::Result<CtrlNum> ReadNumbers(const std::string& file) {
  CtrlNum nums;
  auto value = settlet::LoadValue(file);
  if (!value) {
    if (base::Is(value.error(), settlet::ErrNotExist())) return nums;
    return base::Fail(value.error());
  }
  if (!value->is_object()) return base::Fail(base::Errorf("decode %s: not a JSON object", file));
  struct Member {
    const char* name;
    int64_t* field;
  } members[] = {{"IsaControl", &nums.IsaControl}, {"GsControl", &nums.GsControl}, {"StControl", &nums.StControl}};
  for (const Member& m : members) {
    auto it = value->find(m.name);
    if (it == value->end()) continue;  // keeps 1
    if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX))) {
      return base::Fail(base::Errorf("decode %s: %s is not an integer", file, m.name));
    }
    const int64_t n = it->get<int64_t>();
    // Starting again at 1 would hand out numbers partners have seen.
    if (n < 1 || n > kMaxControl) {
      return base::Fail(base::Errorf("decode %s: %s %d is outside 1 to %d", file, m.name, n, kMaxControl));
    }
    *m.field = n;
  }
  return nums;
}

// The file that holds the numbers: `path` itself, or, when that is a
// symbolic link, the file it leads to, which is then the one replaced (a
// replace of the link would put a plain file in its place and leave the
// numbers where the link led). A link that leads nowhere is refused.
base::Result<std::string> NumbersFile(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = files::Path(path);
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec))) return path;
  const std::filesystem::path target = std::filesystem::canonical(p, ec);
  if (ec) return base::Fail(base::Errorf("%s is a symbolic link that leads to no file", path));
  return files::Utf8(target);
}

}  // namespace

base::Result<int64_t> Validation::nextCtrlNum(std::string_view name) {
  int64_t CtrlNum::*field = nullptr;
  if (name == "ISA") field = &CtrlNum::IsaControl;
  else if (name == "GS") field = &CtrlNum::GsControl;
  else if (name == "ST") field = &CtrlNum::StControl;
  if (!field) return 1;

  std::lock_guard guard(Lock());
  const std::string dir = CtrlDir();
  auto file = NumbersFile(files::Join(dir, "controlnum.json"));
  if (!file) return base::Fail(base::Wrapf(file.error(), "control numbers: %s", file.error().message()));
  auto held = sys::LockFile(files::Join(dir, "controlnum.lock"));
  if (!held) return base::Fail(base::Wrapf(held.error(), "control numbers: %s", held.error().message()));
  auto nums = ReadNumbers(*file);
  if (!nums) return base::Fail(base::Wrapf(nums.error(), "control numbers: %s", nums.error().message()));
  const int64_t taken = (*nums).*field;
  (*nums).*field = taken >= kMaxControl ? 1 : taken + 1;
  const std::string bytes = fmt::format("{{\"IsaControl\":{},\"GsControl\":{},\"StControl\":{}}}\n",
                                        nums->IsaControl, nums->GsControl, nums->StControl);
  // A number that is not stored would be handed out again: it is not used.
  if (base::Error err = files::ReplaceFile(*file, bytes)) {
    return base::Fail(base::Wrapf(err, "control numbers: %s", err.message()));
  }
  return taken;
}

}  // namespace valid
