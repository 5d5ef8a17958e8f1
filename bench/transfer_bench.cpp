// Sending and receiving one large file over FTP, FTPS and SFTP on loopback
// with the directory transfer client (connect, log in, move the file,
// close: what one attempt of the FTP task does), side by side with curl
// (FTP, FTPS) and OpenSSH's sftp on the same servers in the same run:
// vsftpd (plain and explicit TLS) and sshd, as the tests start them.
//
//   VN_BENCH_DIR            where the local files go (default: the system's
//                           temporary folder)
//   VN_TRANSFER_MB          size of the file (default 200)
//   VN_TRANSFER_ROUNDS      rounds per case (default 3)
//
// Every round moves the file with each tool in turn, the order swapped
// every round; the best round of each counts. Counters: ours_s and peer_s
// (seconds), ours_MBps and peer_MBps, ratio = our throughput / the peer's
// (1.00 = as fast; the target is 0.9 or more), load1 the machine's
// one-minute load average at the end.
//
// BM_HostileListing receives from a server whose listing never ends
// (VN_HOSTILE_MB, default 2000, of 65 000-byte lines at most): peak_MiB is the
// process's peak memory growth until the attempt fails, sent_MiB what the
// server got to send.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "lib/files/path.hpp"
#include "lib/net/tcp.hpp"
#include "lib/net/text.hpp"
#include "lib/sys/random.hpp"
#include "pkg/ftp/ftptest.hpp"
#include "pkg/ftpmove/ftpmove.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

uint64_t EnvNumber(const char* name, uint64_t dflt) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : dflt;
}

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

// The benchmark's local folder, removed on every way out.
class Area {
 public:
  Area() {
    const char* env = std::getenv("VN_BENCH_DIR");
    fs::path base = env && *env ? fs::path(env) : fs::temp_directory_path();
    std::string name = "vn_transfer_bench_";
    for (unsigned char c : sys::RandomBytes(6).value_or(std::string(6, '\0'))) name += fmt::format("{:02x}", c);
    root_ = base / name;
    for (const char* d : {"send", "recv", "peer"}) fs::create_directories(root_ / d);
    master_ = root_ / "master.bin";
    const uint64_t size = EnvNumber("VN_TRANSFER_MB", 200) << 20;
    std::string chunk(1 << 20, '\0');
    std::mt19937_64 gen(11);
    std::ofstream out(master_, std::ios::binary);
    for (uint64_t done = 0; done < size; done += chunk.size()) {
      for (size_t k = 0; k < chunk.size(); k += 8) {
        uint64_t v = gen();
        std::memcpy(&chunk[k], &v, 8);
      }
      out.write(chunk.data(), static_cast<std::streamsize>(std::min<uint64_t>(chunk.size(), size - done)));
    }
    size_ = size;
  }
  ~Area() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root() const { return root_; }
  fs::path master() const { return master_; }
  uint64_t size() const { return size_; }
  // A fresh name for the master's bytes (a hard link: nothing is copied).
  void LinkTo(const fs::path& p) const {
    std::error_code ec;
    fs::remove(p, ec);
    fs::create_hard_link(master_, p);
  }

 private:
  fs::path root_, master_;
  uint64_t size_ = 0;
};

enum class Proto { kFtp, kFtps, kSftp };

struct Setup {
  ftp::testing::Server server;
  ftp::testing::RemoteDir remote;
  std::string known_hosts, askpass;
};

Setup Prepare(Proto p, const Area& area, const std::string& tag) {
  std::string why;
  auto* peers = ftp::testing::Peers::Get(&why);
  if (peers == nullptr) throw std::runtime_error(why);
  bool skip = false;
  auto s = peers->Start(p == Proto::kSftp ? "sshd" : "vsftpd", &skip);
  if (!s) throw std::runtime_error(s.error().message());
  auto r = peers->MakeDir(*s, tag);
  if (!r) throw std::runtime_error(r.error().message());
  Setup out{*s, *r, "", ""};
  if (p == Proto::kSftp) {
    out.known_hosts = files::Utf8(area.root() / "known_hosts");
    std::ofstream(out.known_hosts) << s->known_hosts << "\n";
    out.askpass = files::Utf8(area.root() / "askpass");
    std::ofstream(out.askpass) << "#!/bin/sh\necho '" << s->password << "'\n";
    fs::permissions(out.askpass, fs::perms::owner_all);
  }
  return out;
}

double Ours(Proto p, bool send, const Setup& s, const Area& area) {
  fs::path local = area.root() / (send ? "send" : "recv");
  fs::path remote_file = fs::path(s.remote.local) / "big.bin";
  if (send) {
    area.LinkTo(local / "big.bin");
  } else {
    area.LinkTo(remote_file);
    fs::remove(local / "big.bin");
  }
  auto t0 = Clock::now();
  auto c = p == Proto::kSftp ? ftpmove::ConnectSFTP(s.server.addr, s.server.user, s.server.password, s.known_hosts)
                             : ftpmove::ConnectFTP(s.server.addr, s.server.user, s.server.password, p == Proto::kFtps);
  if (!c) throw std::runtime_error(c.error().message());
  auto [names, err] = send ? (*c)->SendDir({}, files::Utf8(local), "big.bin", s.remote.remote)
                           : (*c)->ReceiveDir({}, files::Utf8(local), "big.bin", s.remote.remote);
  (*c)->Close();
  double t = Seconds(Clock::now() - t0);
  if (err || names.size() != 1) throw std::runtime_error("transfer failed: " + err.message());
  std::error_code ec;
  if ((send ? fs::file_size(remote_file, ec) : fs::file_size(local / "big.bin", ec)) != area.size()) {
    throw std::runtime_error("the moved file has the wrong size");
  }
  fs::remove(send ? remote_file : local / "big.bin", ec);
  return t;
}

double Peer(Proto p, bool send, const Setup& s, const Area& area) {
  fs::path local = area.root() / "peer" / "big.bin";
  fs::path remote_file = fs::path(s.remote.local) / "big.bin";
  std::error_code ec;
  if (send) {
    fs::remove(remote_file, ec);
  } else {
    area.LinkTo(remote_file);
    fs::remove(local, ec);
  }
  std::string cmd;
  std::string remote_path = s.remote.remote + "/big.bin";
  if (p == Proto::kSftp) {
    fs::path batch = area.root() / "batch";
    std::ofstream(batch) << (send ? "put " + area.master().string() + " " + remote_path
                                  : "get " + remote_path + " " + local.string())
                         << "\n";
    cmd = fmt::format(
        "SSH_ASKPASS='{}' SSH_ASKPASS_REQUIRE=force DISPLAY=:0 sftp -q -F none -o BatchMode=no "
        "-o PubkeyAuthentication=no -o UserKnownHostsFile='{}' -o StrictHostKeyChecking=yes -P {} -b '{}' "
        "{}@127.0.0.1 >/dev/null 2>&1 </dev/null",
        s.askpass, s.known_hosts, s.server.port, batch.string(), s.server.user);
  } else {
    std::string tls = p == Proto::kFtps ? fmt::format("--ssl-reqd --cacert '{}'", std::getenv("SSL_CERT_FILE")) : "";
    std::string url = fmt::format("ftp://localhost:{}{}", s.server.port, remote_path);
    cmd = send ? fmt::format("curl -sS {} -u '{}:{}' -T '{}' '{}'", tls, s.server.user, s.server.password,
                             area.master().string(), url)
               : fmt::format("curl -sS {} -u '{}:{}' -o '{}' '{}'", tls, s.server.user, s.server.password,
                             local.string(), url);
  }
  auto t0 = Clock::now();
  Run(cmd);
  double t = Seconds(Clock::now() - t0);
  if ((send ? fs::file_size(remote_file, ec) : fs::file_size(local, ec)) != area.size()) {
    throw std::runtime_error("the peer moved a file of the wrong size");
  }
  fs::remove(send ? remote_file : local, ec);
  return t;
}

void BM_Transfer(benchmark::State& state, Proto p, bool send) {
  try {
    Area area;
    std::string tag = fmt::format("bench-{}-{}-{}", static_cast<int>(p), send ? "up" : "down", getpid());
    Setup s = Prepare(p, area, tag);
    const uint64_t rounds = EnvNumber("VN_TRANSFER_ROUNDS", 3);
    double ours = 1e300, peer = 1e300;
    for (auto _ : state) {
      for (uint64_t r = 0; r < rounds; ++r) {
        for (int k = 0; k < 2; ++k) {
          if ((r + k) % 2 == 0) {
            ours = std::min(ours, Ours(p, send, s, area));
          } else {
            peer = std::min(peer, Peer(p, send, s, area));
          }
        }
      }
      state.SetIterationTime(ours);
    }
    double mb = static_cast<double>(area.size()) / (1 << 20);
    state.counters["ours_s"] = ours;
    state.counters["peer_s"] = peer;
    state.counters["ours_MBps"] = mb / ours;
    state.counters["peer_MBps"] = mb / peer;
    state.counters["ratio"] = peer / ours;
    state.counters["load1"] = LoadAverage();
    state.SetLabel(fmt::format("{:.0f} MB {} {} vs {}", mb, send ? "upload" : "download",
                               p == Proto::kFtp ? "FTP" : p == Proto::kFtps ? "FTPS" : "SFTP",
                               p == Proto::kSftp ? "sftp" : "curl"));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// --- a hostile listing ------------------------------------------------------------

// The peak resident memory of this process in MiB since the last Reset().
struct PeakMemory {
  static void Reset() { std::ofstream("/proc/self/clear_refs") << "5"; }
  static double MiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024;
    }
    return 0;
  }
};

// A server whose machine listing never ends: lines of 65 000 bytes, as many
// as the client takes (up to VN_HOSTILE_MB).
class EndlessListing {
 public:
  EndlessListing() : listener_(net::Listen("127.0.0.1", 0).value()), t_([this] { Serve(); }) {}
  ~EndlessListing() { t_.join(); }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(listener_->Port()); }
  uint64_t sent() const { return sent_; }

 private:
  void Serve() {
    auto c = listener_->Accept(net::After(std::chrono::seconds(30)));
    if (!c) return;
    net::TextConn t(std::move(*c));
    t.SetTimeout(std::chrono::seconds(30));
    auto say = [&](const std::string& s) { return !t.conn().Write(s + "\r\n"); };
    std::unique_ptr<net::Listener> data;
    if (!say("220 endless")) return;
    for (int i = 0; i < 100; ++i) {
      auto line = t.reader().ReadLine();
      if (!line) return;
      std::string verb = line->substr(0, line->find(' '));
      if (verb == "FEAT") {
        say("211-x\r\n MLST type*;size*;\r\n211 end");
      } else if (verb == "USER") {
        say("331 go on");
      } else if (verb == "PASS") {
        say("230 in");
      } else if (verb == "PASV") {
        data = net::Listen("127.0.0.1", 0).value();
        say(fmt::format("227 Entering Passive Mode (127,0,0,1,{},{})", data->Port() / 256, data->Port() % 256));
      } else if (verb == "MLSD" && data) {
        say("150 here");
        auto d = data->Accept(net::After(std::chrono::seconds(30)));
        if (!d) return;
        const std::string line_out = "type=file;size=1; " + std::string(65000, 'n') + "\r\n";
        const uint64_t limit = EnvNumber("VN_HOSTILE_MB", 2000) << 20;
        (*d)->SetDeadline(net::After(std::chrono::seconds(60)));
        while (sent_ < limit && !(*d)->Write(line_out)) sent_ += line_out.size();
        (*d)->Close();
        say("226 done");
      } else if (verb == "QUIT") {
        return;
      } else {
        say("200 ok");
      }
    }
  }
  std::unique_ptr<net::Listener> listener_;
  std::atomic<uint64_t> sent_{0};
  std::thread t_;
};

// What one receive against that server costs: the peak memory (peak_MiB,
// against the 515 MB that 8 000 such lines took before the listing had a
// bound in bytes) and the time until the attempt fails.
void BM_HostileListing(benchmark::State& state) {
  for (auto _ : state) {
    fs::path local = fs::temp_directory_path() / fmt::format("vn_hostile_{}", getpid());
    fs::create_directories(local);
    EndlessListing server;
    PeakMemory::Reset();
    double before = PeakMemory::MiB();
    auto t0 = Clock::now();
    std::string err;
    {
      auto c = ftpmove::ConnectFTP(server.Addr(), "u", "p", false);
      if (!c) {
        state.SkipWithError(c.error().message().c_str());
        return;
      }
      auto [names, e] = (*c)->ReceiveDir({}, files::Utf8(local), "*", "");
      err = e.message();
      (*c)->Close();
    }
    double t = Seconds(Clock::now() - t0);
    state.SetIterationTime(t);
    state.counters["peak_MiB"] = PeakMemory::MiB() - before;
    state.counters["sent_MiB"] = static_cast<double>(server.sent()) / (1 << 20);
    state.counters["load1"] = LoadAverage();
    state.SetLabel(err);
    fs::remove_all(local);
  }
}

BENCHMARK(BM_HostileListing)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_Transfer, ftp_upload, Proto::kFtp, true)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Transfer, ftp_download, Proto::kFtp, false)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Transfer, ftps_upload, Proto::kFtps, true)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Transfer, ftps_download, Proto::kFtps, false)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Transfer, sftp_upload, Proto::kSftp, true)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Transfer, sftp_download, Proto::kSftp, false)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
