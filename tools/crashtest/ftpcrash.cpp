// Kills a send and a receive over FTP at random moments and checks that
// every file crosses exactly once.
//
// Run by hand, POSIX only (not in CI):
//
//   build/native/tools/crashtest/ftpcrash --files 500 --max-delay-ms 400
//
// Options: --files N (files on each side, default 500), --kills N (the most
// kills, default 10000: the loop ends once both sides are done), --max-delay-ms
// N (the longest a run lives before its kill, default 300), --seed N, --work
// DIR (default: a fresh folder under the system's temporary folder), --keep
// (leave the folder for a look afterwards), --server own|vsftpd|sshd (the
// server; default own).
//
// The tool is its own FTP server on 127.0.0.1: it keeps the remote folders
// /out (what is sent) and /in (what is received) in memory, so it outlives
// the kills, and it counts every upload by how it ended: with the file's
// whole bytes, or cut (the sender was killed during the upload, which to a
// server is an upload that ended early). The sending and the receiving
// client are this program again (--worker), each running one SendDir or
// ReceiveDir of the transfer client at a time, side by side, killed with
// SIGKILL after a random delay and started again.
//
// After every kill the received files are moved out of the local folder, as
// a later task of the job would, and counted. At the end, after runs that
// are not killed until nothing is left to move, it checks:
//   - every file sent arrived whole exactly once (a cut upload is sent again
//     and counts apart), /out holds every file with its bytes, the local
//     send folder is empty;
//   - every file received was published exactly once, whole; /in is empty;
//   - nothing is left under a reserved name in either local folder (but the
//     transfers' lock files, which stay for good).
// With --server vsftpd (FTP) or sshd (SFTP) the real server of the tests'
// peers script serves two fresh folders on 127.0.0.1 instead; it counts no
// uploads, so a send is checked by what the server holds at the end.
// The exit status is 0 only when every check held.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "lib/files/path.hpp"
#include "lib/files/publish.hpp"
#include "lib/net/conn.hpp"
#include "lib/net/tcp.hpp"
#include "lib/net/text.hpp"
#include "pkg/ftpmove/ftpmove.hpp"
#ifdef VN_FTPCRASH_PEERS
#include "pkg/ftp/ftptest.hpp"
#endif

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// --- the server ------------------------------------------------------------------

class Server {
 public:
  Server() {
    auto l = net::Listen("127.0.0.1", 0);
    if (!l) {
      fmt::print(stderr, "ftpcrash: listen: {}\n", l.error().message());
      std::exit(2);
    }
    listener_ = std::move(*l);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Server() {
    done_ = true;
    thread_.join();
    for (auto& t : conns_) t.join();
  }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(listener_->Port()); }

  std::mutex mu;
  std::map<std::string, std::map<std::string, std::string>> folders;  // "/in", "/out"
  std::map<std::string, std::string> expected_out;                    // what each sent file must hold
  std::map<std::string, int> whole, cut;                              // uploads to /out by how they ended
  int retrs = 0, deletes = 0;

 private:
  void Serve() {
    while (!done_) {
      auto c = listener_->Accept(net::After(100ms));
      if (!c) continue;
      conns_.emplace_back([this, conn = std::shared_ptr<net::Conn>(std::move(*c))] { Conversation(*conn); });
    }
  }

  static bool Say(net::Conn& c, const std::string& line) {
    c.SetDeadline(net::After(20s));
    return !c.Write(line + "\r\n");
  }

  void Conversation(net::Conn& c) {
    net::Reader reader(&c);
    std::unique_ptr<net::Listener> data;
    std::string cwd = "/";
    if (!Say(c, "220 ftpcrash")) return;
    for (int i = 0; i < 100000 && !done_; ++i) {
      c.SetDeadline(net::After(60s));
      auto line = reader.ReadLine();
      if (!line) return;
      size_t sp = line->find(' ');
      std::string verb = line->substr(0, sp);
      std::string arg = sp == std::string::npos ? "" : line->substr(sp + 1);
      auto accept = [&]() -> std::unique_ptr<net::Conn> {
        if (!data) return nullptr;
        auto d = data->Accept(net::After(10s));
        data.reset();
        if (!d) return nullptr;
        (*d)->SetDeadline(net::After(30s));
        return std::move(*d);
      };
      std::string reply;
      if (verb == "USER") {
        reply = "331 password please";
      } else if (verb == "PASS") {
        reply = "230 welcome";
      } else if (verb == "FEAT") {
        reply = "211-Features:\r\n SIZE\r\n211 End";
      } else if (verb == "TYPE" || verb == "OPTS" || verb == "NOOP") {
        reply = "200 ok";
      } else if (verb == "PWD") {
        reply = "257 \"" + cwd + "\"";
      } else if (verb == "CWD") {
        std::lock_guard lock(mu);
        if (folders.contains(arg)) {
          cwd = arg;
          reply = "250 ok";
        } else {
          reply = "550 no such folder";
        }
      } else if (verb == "PASV") {
        auto l = net::Listen("127.0.0.1", 0);
        if (!l) return;
        data = std::move(*l);
        int port = data->Port();
        reply = fmt::format("227 Entering Passive Mode (127,0,0,1,{},{}).", port / 256, port % 256);
      } else if (verb == "SIZE") {
        std::lock_guard lock(mu);
        auto& f = folders[cwd];
        auto it = f.find(arg);
        reply = it == f.end() ? "550 no such file" : fmt::format("213 {}", it->second.size());
      } else if (verb == "DELE") {
        std::lock_guard lock(mu);
        reply = folders[cwd].erase(arg) ? (++deletes, "250 deleted") : "550 no such file";
      } else if (verb == "LIST") {
        std::string out;
        {
          std::lock_guard lock(mu);
          for (auto& [name, bytes] : folders[cwd]) {
            out += fmt::format("-rw-r--r-- 1 o g {} Mar 5 2019 {}\r\n", bytes.size(), name);
          }
        }
        if (!Say(c, "150 here it comes")) return;
        auto d = accept();
        if (!d) {
          if (!Say(c, "425 no data connection")) return;
          continue;
        }
        bool ok = !d->Write(out);
        d->Close();
        reply = ok ? "226 done" : "426 aborted";
      } else if (verb == "RETR") {
        std::string bytes;
        {
          std::lock_guard lock(mu);
          auto& f = folders[cwd];
          auto it = f.find(arg);
          if (it == f.end()) {
            if (!Say(c, "550 no such file")) return;
            continue;
          }
          bytes = it->second;
          ++retrs;
        }
        if (!Say(c, "150 here it comes")) return;
        auto d = accept();
        if (!d) {
          if (!Say(c, "425 no data connection")) return;
          continue;
        }
        bool ok = !d->Write(bytes);
        d->Close();
        reply = ok ? "226 done" : "426 aborted";
      } else if (verb == "STOR") {
        if (!Say(c, "150 send it")) return;
        auto d = accept();
        if (!d) {
          if (!Say(c, "425 no data connection")) return;
          continue;
        }
        std::string got;
        char buf[65536];
        for (;;) {
          auto n = d->Read(buf, sizeof buf);
          if (!n || *n == 0) break;
          got.append(buf, *n);
        }
        d->Close();
        {
          std::lock_guard lock(mu);
          if (cwd == "/out") {
            auto e = expected_out.find(arg);
            if (e != expected_out.end() && e->second == got) {
              ++whole[arg];
            } else {
              ++cut[arg];
            }
          }
          folders[cwd][arg] = std::move(got);
        }
        reply = "226 stored";
      } else if (verb == "QUIT") {
        (void)Say(c, "221 bye");
        return;
      } else {
        reply = "502 not here";
      }
      if (!Say(c, reply)) return;
    }
  }

  std::unique_ptr<net::Listener> listener_;
  std::atomic<bool> done_{false};
  std::thread thread_;
  std::vector<std::thread> conns_;
};

// --- the worker ------------------------------------------------------------------

// What a worker needs to reach the server; the password comes in the
// environment (FTPCRASH_PASSWORD), not on the command line.
struct Peer {
  std::string protocol = "ftp", addr, user = "edi", known_hosts, out_dir = "/out", in_dir = "/in";
};

int Worker(const std::string& what, const Peer& p, const std::string& local) {
  const char* pw = std::getenv("FTPCRASH_PASSWORD");
  std::string password = pw ? pw : "";
  auto c = p.protocol == "sftp" ? ftpmove::ConnectSFTP(p.addr, p.user, password, p.known_hosts)
                                : ftpmove::ConnectFTP(p.addr, p.user, password, false);
  if (!c) {
    fmt::print(stderr, "worker: {}\n", c.error().message());
    return 3;
  }
  auto [names, err] = what == "send" ? (*c)->SendDir({}, local, "*.edi", p.out_dir)
                                     : (*c)->ReceiveDir({}, local, "*.edi", p.in_dir);
  (void)(*c)->Close();
  if (err) {
    fmt::print(stderr, "worker {}: {}\n", what, err.message());
    return 3;
  }
  return 0;
}

std::vector<std::string> WorkerArgs(const std::string& what, const Peer& p, const std::string& local) {
  return {"--worker", what, local, p.protocol, p.addr, p.user, p.known_hosts, p.out_dir, p.in_dir};
}

pid_t Spawn(const std::string& self, const std::vector<std::string>& args) {
  std::vector<std::string> all = {self};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    fmt::print(stderr, "ftpcrash: cannot start {}\n", self);
    std::exit(2);
  }
  return pid;
}

// Waits for `pid`; its exit status, or -1 when a signal ended it.
int Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string BytesOf(const std::string& name, size_t n) {
  std::string b;
  for (size_t i = 0; b.size() < n; ++i) b += name + ":" + std::to_string(i) + "\r\n";
  b.resize(n);
  return b;
}

bool IsLock(const std::string& name) {
  return name == ".vnpub-ftp-send-lock.tmp" || name == ".vnpub-ftp-recv-lock.tmp";
}

// The name a received file was meant to have: "r0001_2.edi" is "r0001.edi".
std::string OwnName(const std::string& name) {
  size_t u = name.rfind('_');
  if (u == std::string::npos || !name.ends_with(".edi")) return name;
  return name.substr(0, u) + ".edi";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 9 && args[0] == "--worker") {
    return Worker(args[1], Peer{args[3], args[4], args[5], args[6], args[7], args[8]}, args[2]);
  }

  int files = 500, max_kills = 10000, max_delay_ms = 300;
  unsigned seed = std::random_device{}();
  std::string work;
  bool keep = false;
  std::string server_name = "own";
  for (size_t i = 0; i < args.size(); ++i) {
    auto next = [&]() -> std::string {
      if (i + 1 >= args.size()) {
        fmt::print(stderr, "ftpcrash: {} needs a value\n", args[i]);
        std::exit(2);
      }
      return args[++i];
    };
    if (args[i] == "--files") files = std::stoi(next());
    else if (args[i] == "--kills") max_kills = std::stoi(next());
    else if (args[i] == "--max-delay-ms") max_delay_ms = std::stoi(next());
    else if (args[i] == "--seed") seed = static_cast<unsigned>(std::stoul(next()));
    else if (args[i] == "--work") work = next();
    else if (args[i] == "--keep") keep = true;
    else if (args[i] == "--server") server_name = next();
    else {
      fmt::print(stderr, "ftpcrash: unknown option {}\n", args[i]);
      return 2;
    }
  }
  if (work.empty()) {
    std::string t = (fs::temp_directory_path() / "ftpcrash.XXXXXX").string();
    if (!mkdtemp(t.data())) return 2;
    work = t;
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const fs::path out = fs::path(work) / "out", in = fs::path(work) / "in", done = fs::path(work) / "done";
  for (const fs::path& p : {out, in, done}) fs::create_directories(p);
  std::mt19937 rng(seed);
  fmt::print("ftpcrash: {} files each way, seed {}, work folder {}\n", files, seed, work);

  Server server;
  Peer peer;
  peer.addr = server.Addr();
  setenv("FTPCRASH_PASSWORD", "pw", 1);
  // The files of the real server's two folders, as this process sees them.
  fs::path real_out, real_in;
  if (server_name != "own") {
#ifdef VN_FTPCRASH_PEERS
    std::string why;
    ftp::testing::Peers* peers = ftp::testing::Peers::Get(&why);
    if (!peers) {
      fmt::print(stderr, "ftpcrash: {}\n", why);
      return 2;
    }
    bool skip = false;
    auto s = peers->Start(server_name, &skip);
    if (!s) {
      fmt::print(stderr, "ftpcrash: {}: {}\n", server_name, s.error().message());
      return 2;
    }
    auto o = peers->MakeDir(*s, "crash-out"), i = peers->MakeDir(*s, "crash-in");
    if (!o || !i) {
      fmt::print(stderr, "ftpcrash: cannot make the server's folders\n");
      return 2;
    }
    real_out = o->local;
    real_in = i->local;
    peer = Peer{server_name == "sshd" ? "sftp" : "ftp", s->addr, s->user, "", o->remote, i->remote};
    if (server_name == "sshd") {
      peer.known_hosts = (fs::path(work) / "known_hosts").string();
      std::ofstream(peer.known_hosts) << s->known_hosts << "\n";
    }
    setenv("FTPCRASH_PASSWORD", s->password.c_str(), 1);
#else
    fmt::print(stderr, "ftpcrash: built without the tests' servers\n");
    return 2;
#endif
  }
  std::map<std::string, std::string> expected_in;
  {
    std::lock_guard lock(server.mu);
    server.folders["/out"];
    auto& remote_in = server.folders["/in"];
    std::uniform_int_distribution<size_t> size(0, 200000);
    for (int k = 0; k < files; ++k) {
      std::string s = fmt::format("s{:04}.edi", k), r = fmt::format("r{:04}.edi", k);
      std::string sb = BytesOf(s, size(rng)), rb = BytesOf(r, size(rng));
      std::ofstream(out / s, std::ios::binary) << sb;
      server.expected_out[s] = sb;
      if (real_in.empty()) {
        remote_in[r] = rb;
      } else {
        std::ofstream(real_in / r, std::ios::binary) << rb;
      }
      expected_in[r] = rb;
    }
  }
  std::map<std::string, int> received;  // publications of each received file
  std::vector<std::string> faults;
  // Takes the received files away, as a later task would, and counts them.
  auto collect = [&] {
    for (const auto& e : fs::directory_iterator(in)) {
      std::string name = e.path().filename().string();
      if (files::IsPublishTemp(name)) continue;
      std::string own = OwnName(name);
      auto it = expected_in.find(own);
      if (it == expected_in.end()) {
        faults.push_back("received a file of no known name: " + name);
      } else if (Slurp(e.path()) != it->second) {
        faults.push_back("received " + name + " with other bytes than its own");
      }
      ++received[own];
      fs::rename(e.path(), done / fmt::format("{}.{}", name, received[own]));
    }
  };
  auto remote_left = [&](const char* folder) -> size_t {
    if (!real_in.empty()) {
      size_t n = 0;
      for (const auto& e : fs::directory_iterator(std::string(folder) == "/in" ? real_in : real_out)) {
        (void)e;
        ++n;
      }
      return n;
    }
    std::lock_guard lock(server.mu);
    return server.folders[folder].size();
  };
  auto local_left = [&](const fs::path& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += !IsLock(e.path().filename().string());
    return n;
  };

  int kills = 0, cut_short = 0;
  std::set<std::string> left_marked, left_noted, left_landed;
  // What a kill left in the local folders: sends marked, received files
  // noted (their remote delete not seen to succeed) or whole but not
  // published.
  auto look = [&] {
    for (const auto& e : fs::directory_iterator(out)) {
      std::string name = e.path().filename().string();
      if (name.starts_with(".vnpub-send-")) left_marked.insert(name);
    }
    for (const auto& e : fs::directory_iterator(in)) {
      std::string name = e.path().filename().string();
      if (name.starts_with(".vnpub-note-")) left_noted.insert(name);
      if (name.starts_with(".vnpub-recv-")) left_landed.insert(name);
    }
  };
  std::uniform_int_distribution<int> delay(0, max_delay_ms);
  while (kills < max_kills && (local_left(out) > 0 || remote_left("/in") > 0)) {
    pid_t s = Spawn(self, WorkerArgs("send", peer, out.string()));
    pid_t r = Spawn(self, WorkerArgs("recv", peer, in.string()));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(rng)));
    int alive = 0;
    for (pid_t p : {s, r}) alive += kill(p, SIGKILL) == 0;
    int ends = (Reap(s) == -1) + (Reap(r) == -1);
    ++kills;
    // A kill that found a worker still at work.
    if (alive > 0 && ends > 0) ++cut_short;
    look();
    collect();
  }
  // Then unkilled, until nothing is left to move.
  for (int k = 0; k < 20 && (local_left(out) > 0 || remote_left("/in") > 0 || local_left(in) > 0); ++k) {
    pid_t s = Spawn(self, WorkerArgs("send", peer, out.string()));
    pid_t r = Spawn(self, WorkerArgs("recv", peer, in.string()));
    int rs = Reap(s), rr = Reap(r);
    if (rs != 0 || rr != 0) fmt::print("ftpcrash: a closing run failed (send {}, receive {})\n", rs, rr);
    collect();
    // One more pass takes what a note left.
  }

  std::lock_guard lock(server.mu);
  int whole_total = 0, cut_total = 0;
  for (auto& [name, bytes] : server.expected_out) {
    if (real_out.empty()) {
      int w = server.whole[name];
      whole_total += w;
      cut_total += server.cut[name];
      if (w == 0) faults.push_back("sent file never arrived whole: " + name);
      if (w > 1) faults.push_back(fmt::format("sent file arrived whole {} times: {}", w, name));
      auto it = server.folders["/out"].find(name);
      if (it == server.folders["/out"].end() || it->second != bytes) {
        faults.push_back("the server does not hold " + name + " whole at the end");
      }
    } else if (!fs::exists(real_out / name) || Slurp(real_out / name) != bytes) {
      faults.push_back("the server does not hold " + name + " whole at the end");
    }
  }
  if (!real_in.empty() && !fs::is_empty(real_in)) faults.push_back("files left on the server to receive");
  for (auto& [name, bytes] : expected_in) {
    int n = received[name];
    if (n != 1) faults.push_back(fmt::format("received file published {} times: {}", n, name));
  }
  if (!server.folders["/in"].empty()) {
    faults.push_back(fmt::format("{} files left on the server to receive", server.folders["/in"].size()));
  }
  for (const fs::path& dir : {out, in}) {
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string name = e.path().filename().string();
      if (!IsLock(name)) faults.push_back("left in " + dir.string() + ": " + name);
    }
  }

  fmt::print("ftpcrash: {} kills ({} of them during a transfer), max delay {} ms\n", kills, cut_short, max_delay_ms);
  fmt::print("ftpcrash: left by the kills: {} sends marked, {} received files noted, {} received files not yet "
             "published\n", left_marked.size(), left_noted.size(), left_landed.size());
  if (real_out.empty()) {
    fmt::print("ftpcrash: send: {} files, {} whole uploads, {} uploads cut by a kill (sent again)\n",
               server.expected_out.size(), whole_total, cut_total);
  } else {
    fmt::print("ftpcrash: send: {} files, all whole on {} at the end\n", server.expected_out.size(), server_name);
  }
  int published = 0;
  for (auto& [n, c] : received) published += c;
  if (real_in.empty()) {
    fmt::print("ftpcrash: receive: {} files, {} published, {} downloads, {} remote deletes\n", expected_in.size(),
               published, server.retrs, server.deletes);
  } else {
    fmt::print("ftpcrash: receive: {} files, {} published\n", expected_in.size(), published);
  }
  for (const std::string& f : faults) fmt::print("FAULT: {}\n", f);
  fmt::print("ftpcrash: {}\n", faults.empty() ? "every file crossed exactly once" : fmt::format("{} faults", faults.size()));
  if (!keep && faults.empty()) fs::remove_all(work);
  return faults.empty() ? 0 : 1;
}
