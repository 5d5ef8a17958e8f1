// Moving whole batches of files between a local folder and a remote one
// over FTP, FTPS (explicit TLS) or SFTP: a send empties the local folder of
// every file that matches a pattern, a receive does the same to the remote
// folder. Each source is deleted only once its file stands whole at the
// other end:
//
//  - a received file is written under a name that no listing returns; only
//    after its transfer and completion succeeded and its size is the one
//    the listing or the server gives, the remote file is deleted and the
//    file is published under its own name (or the next free "_2" one: a
//    file waiting to be processed is never replaced);
//  - a sent file is deleted only after the server confirmed it (the
//    completion reply, and its size there where the server tells it), and
//    only if it did not change while it was sent (it is kept under its own
//    name and the file fails).
//
// A file is moved once, also when the runner is killed between the two
// steps: each side keeps a record of its own in the local folder, under
// names of the reserved form that no listing returns. A local file is
// renamed so before its upload begins and deleted once the server confirmed
// it whole; found so at the next send, it is sent again unless the server
// holds exactly its bytes (read back). A received file whose remote delete
// did not succeed is noted; a remote file that matches the note (name,
// size, time where the listing gives one, and bytes) is deleted there and
// not published again. Nothing is decided on a guess from the remote side:
// a file never marked is always sent, a remote file never noted always
// received. Remote names that cannot be local file names are passed over
// (OnSkip), and the receive goes on.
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
struct RemoteFile;
struct RemoteFolder;
struct Listed;

// The names moved, in the order of transfer: for a send the file names
// without their folder, for a receive the remote names as listed.
using Names = std::vector<std::string>;
using Moved = std::pair<Names, base::Error>;
using SavedAs = std::function<void(const std::string& name, const std::string& path)>;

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
  // file. A name holding control characters comes quoted, with them
  // escaped. The transfer goes on with the next file.
  std::function<void(const std::string& name, const std::string& why)> OnSkip;
  // Told of each received file that was published under another name than
  // its own (`path`, the next free "_2" one) because a file of its name was
  // still waiting in the local folder.
  SavedAs OnSavedAs;
  // Told of each remote file that an earlier receive took whole and whose
  // remote delete did not succeed then (`path`: where it was published, or
  // the remote path when that is not known). It is not published again and
  // not among the names returned; the remote file is deleted.
  std::function<void(const std::string& name, const std::string& path)> OnReceivedBefore;
  // Told of each local file left marked by an earlier send (cut off after
  // its upload began) that the server holds whole: its bytes read back are
  // exactly the file's (`remote`). It is not sent again and not among the
  // names returned; the local file is deleted.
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
  Moved sendAll(std::stop_token ctx, const std::string& localDir, const std::string& pattern,
                const std::function<RemoteFile(const std::string&)>& remote);
  Moved receiveAll(std::stop_token ctx, const std::string& localDir, const std::string& pattern,
                   const std::string& remoteDir, const std::vector<Listed>& list, const RemoteFolder& remote);
  void skip(const std::string& name, const std::string& why);

  bool sftp_ = false;
  // The protocol, user and host: which server a note of a received file
  // belongs to.
  std::string peer_;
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

// Publishes the files that a receive into `localDir` cut off by a kill left
// whole on the disk, without a server: a receive does it first, and a task
// may do it before it connects, so that a server that is down keeps no
// file that arrived. The names published (each told to `saved_as` when it
// got a numbered name) and an error.
Moved FinishReceived(std::stop_token ctx, const std::string& localDir, const SavedAs& saved_as);

// Why `name`, as a server listed it, cannot be a local file name here; empty
// when it can.
std::string unsafeName(const std::string& name);

}  // namespace ftpmove
