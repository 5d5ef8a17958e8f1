// Machine data protection: secrets that job files hold (passwords, connection
// strings) are stored so that any account on the same machine can read them
// back, and no other machine can.
//
// Windows: the system's data protection with machine scope. POSIX: AES-256-GCM
// under a machine key kept in a key file: the path named by the environment
// setting VNSERVER_MACHINE_KEY (a relative path is taken from the folder the
// program was started in), else /var/lib/vnserver/machine.key. The key file
// is made from the system's random source on the first Protect (folder 0700,
// file 0600); Unprotect never makes one. A key file or folder that belongs to
// another user, or that others can read or write, is refused. No key is built
// into the program.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace sys {

// Protects `plain` for this machine; the result is opaque bytes.
base::Result<std::string> Protect(std::string_view plain);
// The plain bytes of a value that Protect made on this machine. A value from
// another machine, a changed or missing key, or damaged bytes give an error.
base::Result<std::string> Unprotect(std::string_view blob);

// The same as printable text (base64 of the protected bytes), for text files.
base::Result<std::string> ProtectText(std::string_view plain);
base::Result<std::string> UnprotectText(std::string_view text);

// POSIX: the machine key file in use. Windows: empty (the system keeps it).
std::string MachineKeyPath();

// Base64 with padding (RFC 4648, standard alphabet); Base64Decode refuses
// anything else.
std::string Base64Encode(std::string_view bytes);
base::Result<std::string> Base64Decode(std::string_view text);

}  // namespace sys
