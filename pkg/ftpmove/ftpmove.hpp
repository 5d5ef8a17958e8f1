// Moving whole batches of files between a local folder and a remote one
// over FTP, FTPS (explicit TLS) or SFTP: a send empties the local folder of
// every file that matches a pattern, a receive does the same to the remote
// folder. Each source is deleted only once its file stands whole at the
// other end:
//
//  - a received file is written under a temporary name and published under
//    its own name (or the next free "_2" one: a file waiting to be
//    processed is never replaced) only after its transfer and completion
//    succeeded; then the remote file is deleted;
//  - a sent file is deleted only after the server confirmed it, and only if
//    it did not change while it was sent (it is kept and the file fails).
//
// A file is moved once, also when the step after its transfer failed the
// last time: a received file whose bytes stand in the local folder already
// is not published again, and a local file that the server holds whole
// under its name (of the same size, and of the same bytes where the server
// lets it be read back) is not sent again. Remote names that cannot be local
// file names are passed over (OnSkip), and the receive goes on.
//
// Every operation returns the names moved so far, also together with an
// error, so that every file that crossed is accounted for. The stop token
// is looked at before each file, and ends a transfer under way soon after
// it is stopped.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/error.hpp"
#include "pkg/ftp/ftp.hpp"

namespace ftpmove {

namespace sftp {
class Client;
}
class Landing;

// The names moved, in the order of transfer: for a send the file names
// without their folder, for a receive the remote names as listed.
using Names = std::vector<std::string>;
using Moved = std::pair<Names, base::Error>;

class Client {
 public:
  ~Client();

  Moved SendDir(std::stop_token ctx, const std::string& localDir, const std::string& pattern,
                const std::string& remoteDir);
  Moved ReceiveDir(std::stop_token ctx, const std::string& localDir, const std::string& pattern,
                   const std::string& remoteDir);
  // QUIT over FTP; over SFTP the channel, then the SSH connection.
  base::Error Close();

  // Told of each matching file that is passed over and why: a received name
  // that is not a plain file name here, a local match that is not a regular
  // file. The transfer goes on with the next file.
  std::function<void(const std::string& name, const std::string& why)> OnSkip;
  // Told of each received file that was published under another name than
  // its own (`path`, the next free "_2" one) because a file of its name was
  // still waiting in the local folder.
  std::function<void(const std::string& name, const std::string& path)> OnSavedAs;
  // Told of each received file whose bytes already stood in the local folder
  // (at `path`, under its name or a numbered one): it came before, and its
  // remote delete failed then. It is not published again; the remote file is
  // deleted and the name counts as received.
  std::function<void(const std::string& name, const std::string& path)> OnReceivedBefore;
  // Told of each local file that the server already held whole under its
  // name (`remote`): it was sent before, and its local delete did not happen
  // then. It is not sent again; the local file is deleted and the name
  // counts as sent.
  std::function<void(const std::string& name, const std::string& remote)> OnSentBefore;

 private:
  friend base::Result<std::unique_ptr<Client>> ConnectFTP(const std::string&, const std::string&, const std::string&,
                                                          bool, std::stop_token);
  friend base::Result<std::unique_ptr<Client>> ConnectSFTP(const std::string&, const std::string&, const std::string&,
                                                           const std::string&, std::stop_token);
  Client() = default;

  Moved sendDirFTP(std::stop_token ctx, const std::string& localDir, const std::string& pattern,
                   const std::string& remoteDir);
  Moved receiveDirFTP(std::stop_token ctx, const std::string& localDir, const std::string& pattern,
                      const std::string& remoteDir);
  Moved sendDirSFTP(std::stop_token ctx, const std::string& localDir, const std::string& pattern,
                    const std::string& remoteDir);
  Moved receiveDirSFTP(std::stop_token ctx, const std::string& localDir, const std::string& pattern,
                       const std::string& remoteDir);
  // Every later wait on the server ends soon after `ctx` is stopped.
  void watch(std::stop_token ctx);
  void skip(const std::string& name, const std::string& why);
  base::Error publish(Landing& land, const std::string& name);

  bool sftp_ = false;
  std::unique_ptr<sftp::Client> sclient_;
  std::unique_ptr<ftp::ServerConn> ftpclient_;
};

// FTP (explicit TLS when `ssl`), logged in, with PASV data connections.
// Once `stop` is stopped, the connect and whatever runs on the connection
// end soon after (SendDir and ReceiveDir hand theirs on as well).
base::Result<std::unique_ptr<Client>> ConnectFTP(const std::string& addr, const std::string& user,
                                                 const std::string& password, bool ssl, std::stop_token stop = {});
// SFTP, logged in with the password. The server's host key must be held for
// that host and port in the OpenSSH known_hosts file `knownHosts`.
base::Result<std::unique_ptr<Client>> ConnectSFTP(const std::string& addr, const std::string& user,
                                                  const std::string& password, const std::string& knownHosts,
                                                  std::stop_token stop = {});

// Why `name`, as a server listed it, cannot be a local file name here; empty
// when it can.
std::string unsafeName(const std::string& name);

}  // namespace ftpmove
