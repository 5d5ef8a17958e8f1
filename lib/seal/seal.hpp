// The runner's own key, and the records that let it skip, trust or delete
// something bound to the very file they speak of.
//
// A record that lets the system pass over an input, move a file unchecked or
// delete a file elsewhere is only as good as what it is sure of. Two things
// make it sure:
//
//  - the file's identity: the volume and file number, its size, its
//    modification time and its change time. The change time moves with
//    every write, every touch of the times and every rename, and no writer
//    can set it back: a file changed in place and given its old size and
//    modification time is not the file a record speaks of;
//  - a seal: a keyed hash, under a key that only the runner's account can
//    read, of everything the record says. Anyone who can write the folder can
//    write a record of the right form; only the runner can seal one.
//
// The validator's outcomes, the split and translation tasks' records of
// finished inputs and the transfers' notes and marks all seal with this one
// key ("claim.key" in the validation's settings folder, made at first use,
// readable by its owner alone). A record whose seal is not right is not
// ours: it is treated as no record, and told of.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"
#include "lib/sys/copy.hpp"

namespace seal {

// The folder that holds the key: the validation's settings folder
// ("quorvel/corvane" in the user's settings folder) unless set.
std::string KeyFolder();
// Puts the key elsewhere (tests, and hosts that keep their settings
// elsewhere). The key of the old folder is no longer used.
void SetKeyFolder(std::string dir);

// The key: 32 random bytes, made at first use (a file of mode 0600 given
// its name without replacing one, so two processes that start together
// agree on one), then read once per folder and kept for the life of the
// process. A key file of another size is refused, never replaced: the
// records sealed with it would no longer be known.
base::Result<std::string> Key();

// The keyed hash (HMAC-SHA-256) of `parts`, each ended by a zero byte so
// that no two lists of parts hash alike, as `hex_digits` lower-case hex
// digits (at most 64).
std::string Mac(std::string_view key, std::initializer_list<std::string_view> parts, size_t hex_digits = 32);

// Mac with the key of Key(); empty when there is no key (then nothing can be
// sealed, and nothing is trusted).
std::string Sealed(std::initializer_list<std::string_view> parts, size_t hex_digits = 32);

// Compares two seals in a time that does not tell how much of them agrees.
bool SameSeal(std::string_view a, std::string_view b);

// What a record binds of a file.
struct Identity {
  uint64_t volume = 0, id = 0, size = 0;
  int64_t mtime_ns = 0, ctime_ns = 0;

  bool operator==(const Identity&) const = default;
  // "volume id size mtime ctime", decimal: the form records keep it in.
  std::string Text() const;
  static std::optional<Identity> Parse(std::string_view text);
};

Identity Of(const sys::FileInfo& info);

// The identity of the regular file that `path` itself names: nullopt when
// there is none (missing, a folder, a pipe, or a symbolic link, which is
// never followed), an error when it cannot be looked at.
base::Result<std::optional<Identity>> Look(const std::string& path);

// Whether `path` still names the very file `id` speaks of, unchanged. Every
// doubt (it cannot be looked at, it is a link) is a no.
bool Stands(const std::string& path, const Identity& id);

}  // namespace seal
