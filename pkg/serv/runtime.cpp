#include "pkg/serv/runtime.hpp"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fmt/printf.h>

#include "lib/base/log.hpp"
#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "lib/sys/env.hpp"
#include "lib/sys/process_lock.hpp"

namespace serv {

namespace {

using Shared = Runtime::Shared;

// A hook that throws must not take a worker (or the host's thread) down.
void Raise(const NotifyFunc& notify, NotifyEvent event, const std::string& name, int count) {
  if (!notify) return;
  try {
    notify(event, name, count);
  } catch (const std::exception& e) {
    base::Logf("(%s) notification failed: %s\n", name, e.what());
  } catch (...) {
    base::Logf("(%s) notification failed\n", name);
  }
}

void SetErrIn(Shared& shared, const NotifyFunc& notify, const std::string& name, base::Error err) {
  int count;
  {
    std::lock_guard lock(shared.mu);
    if (err) {
      shared.lastErr[name] = std::move(err);
    } else {
      shared.lastErr.erase(name);
    }
    count = static_cast<int>(shared.jobs.size());
  }
  Raise(notify, NotifyErrorChanged, name, count);
}

struct Worker {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<Job> job;
  std::string name;
  std::stop_source stop;
  NotifyFunc notify;
  RuntimeSettings settings;
  bool single = false;
  int index = 0;
  // Keeps every other process from running the job while this one does.
  std::unique_ptr<sys::ProcessLock> run_lock;

  void operator()() {
    std::stop_token st = stop.get_token();
    auto progress = [this] { Raise(notify, NotifyProgress, name, 0); };
    auto set_err = [this](base::Error err) { SetErrIn(*shared, notify, name, std::move(err)); };
    try {
      base::Logf("job: %s", job->prefix);
      if (single) {
        base::Error err = job->runTask(st, name, index, progress);
        if (!err || IsCanceled(err)) {
          set_err({});
        } else {
          set_err(err);
          job->sendErr(err);
        }
      } else {
        for (;;) {
          base::Error err = job->run(st, name, progress, settings.pass_wait);
          if (!err || IsCanceled(err)) {
            set_err({});
            break;
          }
          set_err(err);
          job->sendErr(err);
          if (job->Options.StopOnError) break;  // the error stays recorded
          if (!base::SleepFor(st, settings.error_wait)) {
            set_err({});
            break;
          }
        }
      }
    } catch (const std::exception& e) {
      base::Logf("(%s) FATAL %s\n", name, e.what());
    } catch (...) {
      base::Logf("(%s) FATAL unknown exception\n", name);
    }
    // Given back before the job leaves the running set: by then this
    // process does nothing more for it.
    run_lock.reset();
    int count;
    {
      std::lock_guard lock(shared->mu);
      shared->jobs.erase(name);
      count = static_cast<int>(shared->jobs.size());
    }
    Raise(notify, NotifyStopped, name, count);
  }
};

std::string Env(const char* name) { return sys::Getenv(name).value_or(""); }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The name less its extension, in lower case.
std::string Stem(std::string_view name) {
  auto dot = name.rfind('.');
  return Lower(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// The most loaded jobs an error lists by name.
constexpr size_t kMaxListed = 20;

// Why a job cannot be run by the name it was asked for, and what to ask
// for instead: a job is named by its file name with the extension, exactly.
base::Error NotLoaded(std::string_view name, const std::map<std::string, std::shared_ptr<Job>, std::less<>>& cache,
                      const std::string& folder) {
  // A path given for the name: its last element is what counts.
  std::string asked(name);
  if (auto cut = asked.find_last_of("/\\"); cut != std::string::npos) asked = asked.substr(cut + 1);
  std::vector<std::string> near;
  for (const auto& [loaded, job] : cache) {
    if (Lower(loaded) == Lower(asked) || Stem(loaded) == Lower(asked) || Stem(loaded) == Stem(asked)) {
      near.push_back(loaded);
    }
  }
  std::string why = fmt::sprintf("job %s is not loaded", std::string(name));
  if (near.size() == 1) {
    return base::Errorf("%s: did you mean %s? A job is named by its file name, with the extension, exactly as in %s",
                        why, near[0], folder);
  }
  // A file of that name that is there but is not a job file: only names
  // ending in ".json" (in lower case) are loaded.
  std::error_code ec;
  if (std::filesystem::is_regular_file(files::Path(files::Join(folder, asked)), ec) && !asked.ends_with(".json")) {
    return base::Errorf("%s: only files whose names end in \".json\" are loaded as jobs; rename %s", why,
                        files::Join(folder, asked));
  }
  if (cache.empty()) return base::Errorf("%s: no job file (*.json) was loaded from %s", why, folder);
  std::string list;
  size_t n = 0;
  for (const auto& [loaded, job] : cache) {
    if (n++ == kMaxListed) {
      list += fmt::sprintf(" and %d more", static_cast<int>(cache.size() - kMaxListed));
      break;
    }
    if (!list.empty()) list += ", ";
    list += loaded;
  }
  return base::Errorf("%s: the jobs loaded from %s are %s", why, folder, list);
}

}  // namespace

std::string JobFolderFromEnvironment() {
  std::string base = Env("DODUDOVADER");
  if (base.empty()) base = Env("USERPROFILE");
  // USERPROFILE is a Windows setting; elsewhere the home folder stands in.
  if (base.empty()) base = Env("HOME");
  return files::Join({base, "Documents", DefaultPath});
}

std::unique_ptr<Runtime> NewRuntime(RuntimeSettings settings) {
  return std::make_unique<Runtime>(JobFolderFromEnvironment(), std::move(settings));
}

Runtime::Runtime(std::string config_path, RuntimeSettings settings)
    : Notify([](NotifyEvent, const std::string&, int) {}),
      settings_(std::move(settings)),
      shared_(std::make_shared<Shared>()) {
  // Tasks change the process's working folder: a relative job folder would
  // send later logs, traces and saves elsewhere.
  std::error_code ec;
  auto abs = std::filesystem::absolute(files::Path(config_path), ec);
  configPath_ = files::Clean(ec ? config_path : files::Utf8(abs));
}

Runtime::~Runtime() = default;

std::string Runtime::FullPath(std::string_view name) const { return files::Join(configPath_, name); }

std::string Runtime::jobPrefix(std::string_view name) const {
  auto dot = name.rfind('.');
  return files::Join(configPath_, dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::vector<std::string> Runtime::glob() const {
  auto names = files::Glob(configPath_, "*.json");
  return names ? std::move(*names) : std::vector<std::string>{};
}

std::shared_ptr<Job> Runtime::Get(const std::string& name) const {
  auto it = cache_.find(name);
  return it == cache_.end() ? nullptr : it->second;
}

std::vector<ScriptJob> Runtime::List() const {
  std::vector<ScriptJob> rows;
  std::lock_guard lock(shared_->mu);
  for (const auto& [name, job] : cache_) {  // in byte order of the names
    auto err = shared_->lastErr.find(name);
    rows.push_back(ScriptJob{name, err == shared_->lastErr.end() ? std::string() : err->second.message(),
                             shared_->jobs.contains(name), job});
  }
  return rows;
}

void Runtime::Update(const std::string& old_name, const std::string& new_name, std::shared_ptr<Job> job) {
  cache_.erase(old_name);
  job->prefix = jobPrefix(new_name);
  cache_[new_name] = std::move(job);
}

base::Error Runtime::Remove(const std::string& name) {
  auto it = cache_.find(name);
  if (it == cache_.end()) return {};
  Stop(name);
  std::string log = it->second->prefix + ".csv";
  cache_.erase(it);
  std::error_code ec;
  std::filesystem::remove(files::Path(log), ec);  // a log that cannot go is no failure
  std::string path = FullPath(name);
  if (!std::filesystem::remove(files::Path(path), ec)) {
    return base::Errorf("remove %s: %s", path, ec ? ec.message() : std::string("no such file or directory"));
  }
  return {};
}

base::Error Runtime::Preload() {
  cache_.clear();
  for (const std::string& name : glob()) {
    auto job = LoadFile(FullPath(name));
    if (!job) {
      std::lock_guard lock(shared_->mu);
      shared_->lastErr[name] = job.error();
      return job.error();
    }
    job->prefix = jobPrefix(name);
    cache_[name] = std::make_shared<Job>(std::move(*job));
  }
  return {};
}

int Runtime::RunningCount() const {
  std::lock_guard lock(shared_->mu);
  return static_cast<int>(shared_->jobs.size());
}

bool Runtime::IsRunning(const std::string& name) const {
  std::lock_guard lock(shared_->mu);
  return shared_->jobs.contains(name);
}

base::Error Runtime::LastError(const std::string& name) const {
  std::lock_guard lock(shared_->mu);
  auto it = shared_->lastErr.find(name);
  return it == shared_->lastErr.end() ? base::Error() : it->second;
}

base::Error Runtime::Run(const std::string& name) { return start(name, false, 0); }

base::Error Runtime::RunTask(const std::string& name, int index) { return start(name, true, index); }

base::Error Runtime::start(const std::string& name, bool single, int index) {
  std::unique_lock lock(shared_->mu);
  if (shared_->jobs.contains(name)) return {};  // runs, or is still ending
  auto it = cache_.find(name);
  if (it == cache_.end()) return NotLoaded(name, cache_, configPath_);
  std::shared_ptr<Job> job = it->second;
  // A job runs in one process at a time: two runners over one folder must
  // not both move and send its files. The lock file beside the job file is
  // never replaced or removed, and its name matches no job-file pattern.
  auto held = sys::ProcessLock::TryLock(FullPath(name) + ".lock");
  if (!held) return base::Wrapf(held.error(), "job %s: cannot take its run lock: %s", name, held.error());
  if (!*held) return base::Errorf("job %s is already running in another process", name);
  if (!job->mail && settings_.mail) job->mail = settings_.mail;
  job->watchTick = settings_.watch_tick;
  std::stop_source stop;
  shared_->jobs.emplace(name, stop);
  Raise(Notify, NotifyStarted, name, static_cast<int>(shared_->jobs.size()));
  Worker worker{shared_, job, name, stop, Notify, settings_, single, index, std::move(*held)};
  try {
    std::thread(std::move(worker)).detach();
  } catch (const std::exception& e) {
    shared_->jobs.erase(name);
    int count = static_cast<int>(shared_->jobs.size());
    lock.unlock();
    Raise(Notify, NotifyStopped, name, count);
    return base::Errorf("job %s: cannot start its worker: %s", name, e.what());
  }
  return {};
}

base::Error Runtime::RunAll() {
  for (const auto& [name, job] : cache_) {
    if (auto err = Run(name)) return err;
  }
  return {};
}

void Runtime::Stop(const std::string& name) {
  std::lock_guard lock(shared_->mu);
  auto it = shared_->jobs.find(name);
  if (it != shared_->jobs.end()) it->second.request_stop();
}

void Runtime::StopAll() {
  std::lock_guard lock(shared_->mu);
  for (auto& [name, stop] : shared_->jobs) stop.request_stop();
}

void Runtime::SetErr(const std::string& name, base::Error err) { SetErrIn(*shared_, Notify, name, std::move(err)); }

}  // namespace serv
