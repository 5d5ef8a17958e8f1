// Scripts and control numbers of the file being translated.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "lib/base/log.hpp"
#include "lib/files/path.hpp"
#include "lib/settlet/settlet.hpp"
#include "lib/sys/filelock.hpp"
#include "rirozore/pkg/mapping/mapping.hpp"

namespace mapping {

namespace {

// One gate per control-number file in the process. It is not a mutex
// because a hold may end on another thread than the one that took it (a map
// handed on, or dropped elsewhere).
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool busy = false;
};

// The same file under two spellings must find the same gate.
std::string GateKey(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(files::Path(path), ec);
  std::string key = files::Clean(ec ? path : files::Utf8(abs));
  if (files::kNativeStyle == files::Style::kWindows) {
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return key;
}

std::shared_ptr<Gate> GateFor(const std::string& path) {
  // Lives to the end of the process: holds may end during its exit.
  static auto* mu = new std::mutex;
  static auto* gates = new std::unordered_map<std::string, std::shared_ptr<Gate>>;
  std::lock_guard lock(*mu);
  auto& g = (*gates)[GateKey(path)];
  if (!g) g = std::make_shared<Gate>();
  return g;
}

const char* const kMembers[] = {"ISAControl", "GSControl", "STControl"};

}  // namespace

// The lock of one control-number file, for as long as one input file is
// translated: first the process's own gate, then the lock between
// processes on "<control-number file>.lock".
class ControlNumHold {
 public:
  static base::Result<std::unique_ptr<ControlNumHold>> Take(const std::string& control_file) {
    auto hold = std::unique_ptr<ControlNumHold>(new ControlNumHold(GateFor(control_file)));
    {
      // Another run of this process has it for one file at most.
      std::unique_lock lock(hold->gate_->mu);
      hold->gate_->cv.wait(lock, [&] { return !hold->gate_->busy; });
      hold->gate_->busy = true;
      hold->entered_ = true;
    }
    std::string lock_file = control_file + ".lock";
    auto got = sys::TryLockFile(lock_file);
    if (got && !got->Held()) {
      base::Logf("waiting for the control numbers of %s: another program translates with this map\n", control_file);
      got = sys::LockFile(lock_file);
    }
    if (!got) return base::Fail(got.error());
    hold->lock_ = std::move(*got);
    return hold;
  }

  ~ControlNumHold() {
    lock_.Unlock();
    if (!entered_) return;
    {
      std::lock_guard lock(gate_->mu);
      gate_->busy = false;
    }
    gate_->cv.notify_one();
  }

 private:
  explicit ControlNumHold(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  std::shared_ptr<Gate> gate_;
  bool entered_ = false;
  sys::FileLock lock_;
};

Map::Map() = default;
Map::~Map() = default;
Map::Map(Map&&) noexcept = default;
Map& Map::operator=(Map&&) noexcept = default;

std::string Map::ControlNumFile() const {
  auto [folder, name] = files::Split(fileName_);
  std::string_view base = name;
  if (base.ends_with(".vnmap")) base.remove_suffix(6);
  std::string out(folder);
  out += "controlnum-";
  out += base;
  out += ".json";
  return out;
}

base::Error Map::CompileScripts() {
  ReleaseControlNum();
  std::unique_ptr<tscript::Scripts> earlier = std::move(scripts_);
  scripts_ = tscript::New();
  for (const auto& it : Items) {
    if (it->Function.empty()) continue;
    // A script compiled for an earlier file of this map serves again.
    const tscript::pair* done = earlier ? earlier->Compiled(it->ID) : nullptr;
    if (done && done->script == tscript::Resolve(it->Function)) {
      scripts_->Adopt(it->ID, *done);
      continue;
    }
    if (base::Error err = scripts_->Compile(it->ID, it->Function)) return err;
  }
  // Only scripts that hand out control numbers write the file back, so only
  // they need its lock.
  if (scripts_->UsesControlNumbers()) {
    auto hold = ControlNumHold::Take(ControlNumFile());
    if (!hold) return hold.error();
    hold_ = std::move(*hold);
  }
  if (base::Error err = LoadControlNum()) {
    ReleaseControlNum();
    return err;
  }
  return {};
}

base::Error Map::LoadControlNum() {
  if (!scripts_) scripts_ = tscript::New();
  std::string file = ControlNumFile();
  tscript::ControlNums nums;
  auto value = settlet::LoadValue(file);
  if (!value) {
    // Only a file that is not there starts the numbers at 1: any other
    // failure would send partners numbers they have seen before.
    if (base::Is(value.error(), settlet::ErrNotExist())) {
      scripts_->ControlNum = nums;
      return {};
    }
    return value.error();
  }
  if (!value->is_object()) return base::Errorf("decode %s: not a JSON object", file);
  int64_t* fields[] = {&nums.ISAControl, &nums.GSControl, &nums.STControl};
  for (int i = 0; i < 3; ++i) {
    auto m = value->find(kMembers[i]);
    if (m == value->end()) continue;  // keeps 1
    if (!m->is_number_integer()) return base::Errorf("decode %s: %s is not an integer", file, kMembers[i]);
    int64_t n = m->is_number_unsigned() && m->get<uint64_t>() > uint64_t(INT64_MAX) ? -1 : m->get<int64_t>();
    if (n < 1 || n > tscript::kMaxControlNum) {
      base::Logf("control number %s in %s is outside 1 to %d; it starts again at 1\n", kMembers[i], file,
                 tscript::kMaxControlNum);
      n = 1;
    }
    *fields[i] = n;
  }
  scripts_->ControlNum = nums;
  return {};
}

base::Error Map::SaveControlNum() {
  if (!scripts_ || !scripts_->ControlNumGen) {
    ReleaseControlNum();
    return {};
  }
  std::string file = ControlNumFile();
  if (!hold_) {
    auto hold = ControlNumHold::Take(file);
    if (!hold) return hold.error();
    hold_ = std::move(*hold);
  }
  const auto& n = scripts_->ControlNum;
  settlet::Json value;
  value["ISAControl"] = n.ISAControl;
  value["GSControl"] = n.GSControl;
  value["STControl"] = n.STControl;
  base::Error err = settlet::SaveValue(file, value);
  ReleaseControlNum();
  return err;
}

void Map::ReleaseControlNum() { hold_.reset(); }

}  // namespace mapping
