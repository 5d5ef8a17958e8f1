// The control numbers of generated acknowledgements, kept across runs and
// programs in "controlnum.json" of the settings folder.
//
// Numbers are taken in one step under the validation's lock and an OS
// lock on "controlnum.lock" beside the file (never replaced, so it excludes
// every other program of the user), held across reading and writing; the
// file itself is rewritten whole through an atomic replace, so a crash
// leaves the old numbers or the new ones, never an empty file. A run takes
// all the numbers that the acknowledgements of one input need in one such
// step (Validation::ReserveCtrlNums); a number taken that way and not used
// (a kill, an output that failed) is skipped, never handed out twice.
#include <algorithm>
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

namespace {

int64_t After(int64_t n, int64_t count) { return (n - 1 + count) % kMaxControl + 1; }

// Takes count[i] numbers of each of ISA, GS and ST in one read and one
// replace of the file, under both locks: the first of each is returned.
base::Result<CtrlNum> TakeNumbers(const int64_t (&count)[3]) {
  std::lock_guard guard(Lock());
  const std::string dir = CtrlDir();
  auto file = NumbersFile(files::Join(dir, "controlnum.json"));
  if (!file) return base::Fail(base::Wrapf(file.error(), "control numbers: %s", file.error().message()));
  auto held = sys::LockFile(files::Join(dir, "controlnum.lock"));
  if (!held) return base::Fail(base::Wrapf(held.error(), "control numbers: %s", held.error().message()));
  auto nums = ReadNumbers(*file);
  if (!nums) return base::Fail(base::Wrapf(nums.error(), "control numbers: %s", nums.error().message()));
  const CtrlNum taken = *nums;
  nums->IsaControl = After(nums->IsaControl, count[0]);
  nums->GsControl = After(nums->GsControl, count[1]);
  nums->StControl = After(nums->StControl, count[2]);
  const std::string bytes = fmt::format("{{\"IsaControl\":{},\"GsControl\":{},\"StControl\":{}}}\n",
                                        nums->IsaControl, nums->GsControl, nums->StControl);
  // A number that is not stored would be handed out again: it is not used.
  if (base::Error err = files::ReplaceFile(*file, bytes)) {
    return base::Fail(base::Wrapf(err, "control numbers: %s", err.message()));
  }
  return taken;
}

}  // namespace

base::Result<int64_t> Validation::nextCtrlNum(std::string_view name) {
  int i = -1;
  if (name == "ISA") i = 0;
  else if (name == "GS") i = 1;
  else if (name == "ST") i = 2;
  if (i < 0) return 1;
  CtrlBlock& b = ctrlBlock[i];
  if (b.left > 0) {
    const int64_t n = b.next;
    b.next = After(n, 1);
    --b.left;
    return n;
  }
  // More than was taken ahead (or nothing was): one number on its own.
  int64_t count[3] = {0, 0, 0};
  count[i] = 1;
  auto taken = TakeNumbers(count);
  if (!taken) return base::Fail(taken.error());
  return i == 0 ? taken->IsaControl : i == 1 ? taken->GsControl : taken->StControl;
}

base::Error Validation::ReserveCtrlNums(int64_t isa, int64_t gs, int64_t st) {
  ClearCtrlNums();
  const int64_t count[3] = {std::clamp<int64_t>(isa, 0, kMaxControl), std::clamp<int64_t>(gs, 0, kMaxControl),
                            std::clamp<int64_t>(st, 0, kMaxControl)};
  if (count[0] + count[1] + count[2] == 0) return {};
  auto taken = TakeNumbers(count);
  if (!taken) return taken.error();
  const int64_t first[3] = {taken->IsaControl, taken->GsControl, taken->StControl};
  for (int i = 0; i < 3; ++i) ctrlBlock[i] = {first[i], count[i]};
  return {};
}

void Validation::ClearCtrlNums() {
  for (CtrlBlock& b : ctrlBlock) b = {};
}

}  // namespace valid
