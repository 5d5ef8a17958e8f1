// The FTP task's wait between attempts and the store of trusted SSH host
// keys. The task record itself (FTPOp) is in tasks.hpp.
#pragma once

#include <chrono>
#include <string>

#include "lib/base/wait.hpp"

namespace serv {

// How long the FTP task waits after a failed attempt before the next one.
inline constexpr base::Duration kFTPRetryWait = std::chrono::seconds(1);
// The wait of every FTP task in the process (kFTPRetryWait unless
// changed); tests shorten it.
base::Duration FTPRetryWait();
void SetFTPRetryWait(base::Duration wait);

// The OpenSSH known_hosts file of the job folder that holds the job whose
// log prefix is `prefix`: the SFTP servers whose host keys it holds are
// trusted, no others.
std::string KnownHostsFile(const std::string& prefix);

}  // namespace serv
