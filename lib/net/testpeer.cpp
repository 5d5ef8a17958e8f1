/*
 * Test support for mail tests. Peer::Get starts a Python peer process once, learns its ports and
 * CA certificate over a control connection, and points SSL_CERT_FILE at that CA. FakeSmtp serves
 * one scripted SMTP conversation on a background thread and records the client's lines.
 * Base64Decode decodes test data.
 */
#include "lib/net/testpeer.hpp"

#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "lib/net/tcp.hpp"

namespace net::testing {

namespace {
using namespace std::chrono_literals;
constexpr auto kStartTime = 30s;
}  // namespace

Peer* Peer::Get(std::string* why, bool* skip) {
  static Peer* peer = nullptr;
  static std::string error;
  static bool skipped = false;
  static std::once_flag once;
  // Runs once per process; the outcome, a peer or an error with its skip flag, stays in the
  // statics and is returned on every later call.
  std::call_once(once, [] {
    auto l = Listen("127.0.0.1", 0);
    if (!l) {
      error = l.error().message();
      return;
    }
    // The peer is given this address and connects back to it; that connection becomes the control
    // channel.
    std::string back = "127.0.0.1:" + std::to_string((*l)->Port());
    if (auto err = Spawn("/usr/bin/python3", VN_NET_PEER_SCRIPT, "--back", back)) {
      error = "cannot start /usr/bin/python3: " + err.message();
      // An interpreter that cannot be started marks the tests as skipped rather than failed.
      skipped = true;
      return;
    }
    auto c = (*l)->Accept(After(kStartTime));
    if (!c) {
      error = "peer.py did not call back: " + c.error().message();
      return;
    }
    auto p = std::make_unique<Peer>();
    p->control_ = std::make_unique<TextConn>(std::move(*c));
    p->control_->SetTimeout(kStartTime);
    // The peer's first line is a JSON object with either "skip" or "ports" and "ca", read up to 1
    // MiB.
    auto line = p->control_->reader().ReadLine(1 << 20);
    if (!line) {
      error = "peer.py: " + line.error().message();
      return;
    }
    auto j = nlohmann::json::parse(*line, nullptr, false);
    if (j.contains("skip")) {
      error = j["skip"].get<std::string>();
      skipped = true;
      return;
    }
    p->ports_ = j["ports"];
    auto file = std::filesystem::temp_directory_path() /
                ("net-test-ca-" + std::to_string((*l)->Port()) + ".pem");
    std::ofstream(file, std::ios::binary) << j["ca"].get<std::string>();
    p->ca_file_ = file.string();
    // The TLS client reads the trusted roots once, at its first use.
    SetEnv("SSL_CERT_FILE", p->ca_file_);
    // Released and never freed, so the control connection stays open for the rest of the process.
    peer = p.release();
  });
  if (peer == nullptr) {
    *why = error;
    *skip = skipped;
  }
  return peer;
}

nlohmann::json Peer::Mails() {
  // Failures come back as a JSON object with an "error" key instead of an exception; the reply may
  // be up to 16 MiB.
  if (auto err = control_->WriteLine("mails")) return {{"error", err.message()}};
  auto line = control_->reader().ReadLine(1 << 24);
  if (!line) return {{"error", line.error().message()}};
  return nlohmann::json::parse(*line, nullptr, false);
}

FakeSmtp::FakeSmtp(Replies replies, std::string greeting, const std::string& host)
    : replies_(std::move(replies)), greeting_(std::move(greeting)), listener_(Listen(host, 0).value()) {
  thread_ = std::thread([this] { Serve(); });
}

FakeSmtp::~FakeSmtp() {
  done_.store(true);
  thread_.join();
}

std::vector<std::string> FakeSmtp::Lines() {
  thread_.join();
  // A no-op thread replaces the joined one so the destructor still has a thread to join; lines_ is
  // read only after the join, once the server thread has stopped writing it.
  thread_ = std::thread([] {});
  return lines_;
}

bool FakeSmtp::Say(TextConn& t, const std::string& reply) {
  if (reply == "close") return false;
  // A reply that ends in "\nclose" is cut off there.
  if (reply.ends_with("\nclose")) {
    // "\nclose" is six characters; the part before it is sent, then the conversation ends.
    Say(t, reply.substr(0, reply.size() - 6));
    return false;
  }
  if (reply == "stall") {
    while (!done_.load()) std::this_thread::sleep_for(10ms);
    return false;
  }
  std::string out = reply;
  // Each bare \n becomes \r\n and i skips the inserted pair, so "250-fake\n250 8BITMIME" goes out
  // as two CRLF lines.
  for (size_t i = 0; (i = out.find('\n', i)) != std::string::npos; i += 2) out.replace(i, 1, "\r\n");
  return !t.conn().Write(out + "\r\n");
}

void FakeSmtp::Serve() {
  // Accepts in short slices, so a server that nobody calls ends with the test.
  base::Result<std::unique_ptr<Conn>> c = base::Fail(base::Error("not called"));
  // Up to 200 accepts of 50 ms, about 10 s; any error other than a timeout ends the wait early.
  for (int i = 0; i < 200 && !done_.load(); ++i) {
    c = listener_->Accept(After(50ms));
    if (c || !base::Is(c.error(), ErrTimeout())) break;
  }
  if (!c) return;
  TextConn t(std::move(*c));
  t.SetTimeout(10s);
  if (!Say(t, greeting_)) return;
  bool data = false;
  for (int i = 0; i < 200 && !done_.load(); ++i) {
    auto line = t.reader().ReadLine();
    if (!line) return;
    lines_.push_back(*line);
    // Outside the data the key is the line's first word, or the whole line if it has no space;
    // inside it only a lone "." has a key, and other lines are recorded without a reply.
    std::string key = data ? (*line == "." ? "." : "") : line->substr(0, line->find(' '));
    if (data && key.empty()) continue;
    std::string reply;
    if (auto it = replies_.find(key); it != replies_.end()) {
      reply = it->second;
    } else if (key == "DATA") {
      reply = "354 go ahead";
    } else if (key == "QUIT") {
      reply = "221 bye";
    } else if (key == "AUTH") {
      reply = "235 ok";
    } else if (key == "EHLO") {
      reply = "250-fake\n250 8BITMIME";
    } else {
      reply = "250 ok";
    }
    // Data mode starts only when the DATA reply, scripted or default, begins with 354.
    if (key == "DATA" && reply.starts_with("354")) data = true;
    if (key == ".") data = false;
    if (!Say(t, reply) || key == "QUIT") return;
  }
}

std::string Base64Decode(const std::string& in) {
  std::string out(in.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return "";
  size_t pad = 0;
  // EVP_DecodeBlock counts padding as zero output bytes, so they are trimmed: 4 input characters
  // ending in "==" decode to 3 bytes, of which 1 is kept.
  if (!in.empty() && in.back() == '=') pad = in.size() >= 2 && in[in.size() - 2] == '=' ? 2 : 1;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace net::testing
