// The FTP task: sends or receives the matching files of one folder over
// FTP, FTPS or SFTP, with retries.
#include "pkg/serv/task_ftp.hpp"

#include <atomic>
#include <set>

#include <fmt/printf.h>

#include "lib/base/log.hpp"
#include "lib/files/path.hpp"
#include "pkg/ftpmove/ftpmove.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

namespace {

std::atomic<int64_t> retry_wait_ns{std::chrono::duration_cast<std::chrono::nanoseconds>(kFTPRetryWait).count()};

// One attempt: connect, move, close. *finished is set once a file that a
// receive cut off by a kill left whole here was published: whether the
// server answers or not, and it counts as a file received.
base::Error runWithRetries(FTPOp& op, std::stop_token stop, Job& job, bool* finished) {
  if (!op.Send) {
    auto [names, err] = ftpmove::FinishReceived(
        stop, op.Dir, [&](const std::string& name, const std::string& path) { job.Log("saved as", name, path); });
    for (const std::string& name : names) job.Log("ftp receive", op.Host, name);
    if (!names.empty()) *finished = true;
    if (err) return err;
  }
  auto client = op.SSH ? ftpmove::ConnectSFTP(op.Host, op.User, op.Password, KnownHostsFile(job.prefix), stop)
                       : ftpmove::ConnectFTP(op.Host, op.User, op.Password, op.SSL, stop);
  if (!client) return client.error();
  struct Closer {
    ftpmove::Client& c;
    ~Closer() { (void)c.Close(); }
  } closer{**client};
  // The rows of the file task for the same events. A name passed over is
  // told of once while it stays: again only after a pass that went through
  // the whole folder without it.
  std::set<std::string> skipped;
  (*client)->OnSkip = [&](const std::string& name, const std::string& why) {
    if (!op.skipped_told.contains(name)) job.Log("skipped", name, why);
    skipped.insert(name);
  };
  (*client)->OnSavedAs = [&](const std::string& name, const std::string& path) { job.Log("saved as", name, path); };
  // A file moved once already, whose source stayed because the step after
  // its transfer failed: it is not moved a second time, and the row says so.
  (*client)->OnReceivedBefore = [&](const std::string& name, const std::string& path) {
    job.Log("received before", name, path);
  };
  (*client)->OnSentBefore = [&](const std::string& name, const std::string& remote) {
    job.Log("sent before", name, remote);
  };
  const char* message = op.Send ? "ftp send" : "ftp receive";
  auto [names, err] = op.Send ? (*client)->SendDir(stop, op.Dir, op.FilePattern, op.RemoteDir)
                              : (*client)->ReceiveDir(stop, op.Dir, op.FilePattern, op.RemoteDir);
  for (const std::string& name : names) job.Log(message, op.Host, name);
  if (err) {
    op.skipped_told.insert(skipped.begin(), skipped.end());
  } else {
    op.skipped_told = std::move(skipped);
  }
  if (op.Send || err) return err;
  if (names.empty() && !*finished) return ErrJobRestart;
  return {};
}

}  // namespace

base::Duration FTPRetryWait() { return base::Duration(retry_wait_ns.load()); }
void SetFTPRetryWait(base::Duration wait) { retry_wait_ns.store(wait.count()); }

std::string KnownHostsFile(const std::string& prefix) { return files::Join(files::Dir(prefix), "known_hosts"); }

base::Error FTPOp::Run(std::stop_token stop, Job& job) {
  bool finished = false;
  for (int64_t attempt = 0;; ++attempt) {
    // A stop is seen before every attempt, so a job that is stopped while
    // a server keeps failing ends at once.
    if (stop.stop_requested()) return base::ErrContextCanceled();
    base::Error err = runWithRetries(*this, stop, job, &finished);
    if (!err || base::Is(err, ErrJobRestart) || IsCanceled(err) || attempt >= MaxRetries) return err;
    base::Logf("ftp %s: attempt %d of %d failed, trying again: %s", Host, attempt + 1, MaxRetries + 1, err.message());
    base::SleepFor(stop, FTPRetryWait());
  }
}

std::string FTPOp::String() const { return fmt::sprintf("%s %s [%s] %s", Host, Dir, FilePattern, RemoteDir); }

}  // namespace serv
