#include "lib/net/testpeer.hpp"

#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "lib/net/tcp.hpp"

namespace net::testing {

namespace {
constexpr auto kStartTime = std::chrono::seconds(30);
}

Peer* Peer::Get(std::string* why, bool* skip) {
  static Peer* peer = nullptr;
  static std::string error;
  static bool skipped = false;
  static std::once_flag once;
  std::call_once(once, [] {
    auto l = Listen("127.0.0.1", 0);
    if (!l) {
      error = l.error().message();
      return;
    }
    std::string back = "127.0.0.1:" + std::to_string((*l)->Port());
    if (auto err = Spawn("/usr/bin/python3", VN_NET_PEER_SCRIPT, "--back", back)) {
      error = "cannot start /usr/bin/python3: " + err.message();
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
    peer = p.release();
  });
  if (peer == nullptr) {
    *why = error;
    *skip = skipped;
  }
  return peer;
}

nlohmann::json Peer::Mails() {
  if (auto err = control_->WriteLine("mails")) return {{"error", err.message()}};
  auto line = control_->reader().ReadLine(1 << 24);
  if (!line) return {{"error", line.error().message()}};
  return nlohmann::json::parse(*line, nullptr, false);
}

std::string Base64Decode(const std::string& in) {
  std::string out(in.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return "";
  size_t pad = 0;
  if (!in.empty() && in.back() == '=') pad = in.size() >= 2 && in[in.size() - 2] == '=' ? 2 : 1;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace net::testing
