/*
 * Implements lexical path operations under POSIX or Windows rules, chosen by a Style argument,
 * without touching the file system. VolumeLen finds the leading volume (drive, UNC host and share,
 * or device). Clean, Split, Base and Dir keep that volume apart from the rest, and FromSlash turns
 * '/' into '\' in Windows results. Join and Dir both end in Clean, so they return cleaned text.
 * ProgramsFolder applies Dir to the executable's path.
 */
#include "lib/files/path.hpp"

#include "lib/sys/exepath.hpp"

namespace files {

namespace {

bool Win(Style s) { return s == Style::kWindows; }

// "\\host\share": the volume runs to the separator after the share name.
std::size_t UncLen(std::string_view p, std::size_t prefix, Style s) {
  // Returns the index of the second separator from prefix on. For "\\host\share\x" with prefix 2
  // that is 12, so the volume is "\\host\share". Without a second separator, the whole text is the
  // volume.
  int count = 0;
  for (std::size_t i = prefix; i < p.size(); ++i) {
    if (IsSeparator(p[i], s) && ++count == 2) return i;
  }
  return p.size();
}

std::size_t VolumeLen(std::string_view p, Style s) {
  if (!Win(s)) return 0;
  // Any character followed by a colon counts as a drive, so "c:abc" has the volume "c:".
  if (p.size() >= 2 && p[1] == ':') return 2;  // drive letter
  if (p.size() < 2 || !IsSeparator(p[0], s) || !IsSeparator(p[1], s)) return 0;
  // \\.\device and \\?\device: the device's name belongs to the volume.
  if (p.size() >= 3 && (p[2] == '.' || p[2] == '?') && (p.size() == 3 || IsSeparator(p[3], s))) {
    // "\\." or "\\.\" alone is all volume.
    if (p.size() <= 4) return p.size();
    // The device name runs from index 4 to the next separator. For "\\.\C:\a" this gives 6, so the
    // volume is "\\.\C:".
    std::size_t i = 4;
    while (i < p.size() && !IsSeparator(p[i], s)) ++i;
    return i;
  }
  // Any other path that starts with two separators is taken as UNC.
  return UncLen(p, 2, s);
}

std::string FromSlash(std::string s, Style style) {
  if (Win(style)) {
    for (char& c : s) {
      if (c == '/') c = '\\';
    }
  }
  return s;
}

}  // namespace

char Separator(Style style) { return Win(style) ? '\\' : '/'; }

bool IsSeparator(char c, Style style) { return c == '/' || (Win(style) && c == '\\'); }

std::string_view VolumeName(std::string_view path, Style style) { return path.substr(0, VolumeLen(path, style)); }

std::string Clean(std::string_view original, Style style) {
  const char sep = Separator(style);
  std::size_t vol_len = VolumeLen(original, style);
  std::string_view vol = original.substr(0, vol_len);
  std::string_view path = original.substr(vol_len);
  if (path.empty()) {
    // An empty remainder after a volume that starts with two separators means a bare UNC or device
    // volume, which gets no "." added. A drive gives "c:.", and "" gives ".".
    if (vol_len > 1 && IsSeparator(original[0], style) && IsSeparator(original[1], style)) {
      return FromSlash(std::string(original), style);  // a bare UNC volume
    }
    return std::string(original) + ".";
  }
  const bool rooted = IsSeparator(path[0], style);
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n);
  std::size_t r = 0;
  // Rooted output starts with dotdot at 1, so ".." at the root drops out. Leading ".." elements of
  // a relative path raise dotdot, so later ".." elements pile up instead of removing them.
  std::size_t dotdot = 0;  // where ".." can no longer back up
  if (rooted) {
    out.push_back(sep);
    r = dotdot = 1;
  }
  while (r < n) {
    if (IsSeparator(path[r], style)) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || IsSeparator(path[r + 1], style))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || IsSeparator(path[r + 2], style))) {
      r += 2;
      // Removes the last element and the separator before it: with dotdot 0, "a/b" becomes "a".
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && !IsSeparator(out.back(), style)) out.pop_back();
        // The element is gone; so is the separator before it.
        if (out.size() > dotdot && IsSeparator(out.back(), style)) out.pop_back();
      } else if (!rooted) {
        // A relative path with nothing left to remove keeps the "..", so "abc/../.." gives "..".
        if (!out.empty()) out.push_back(sep);
        out += "..";
        dotdot = out.size();
      }
    } else {
      // Every element is preceded by a separator, except the first element of a relative path and
      // the element right after the root.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(sep);
      for (; r < n && !IsSeparator(path[r], style); ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) out.push_back('.');
  // The check runs only when cleaning changed the start of the path. A leading "c:" would already
  // have been taken as the volume, so vol_len is 0 here.
  if (Win(style) && vol_len == 0 && path.substr(0, out.size()) != out) {
    // A relative path whose first element now holds a colon ("a/../c:")
    // would read as a drive: keep it relative.
    for (char c : out) {
      if (IsSeparator(c, style)) break;
      if (c == ':') {
        out.insert(0, ".\\");
        break;
      }
    }
  }
  // The volume keeps its original slashes until FromSlash runs, so "//host/share" comes out as
  // "\\host\share".
  return FromSlash(std::string(vol) + out, style);
}

std::string Join(std::initializer_list<std::string_view> elems, Style style) {
  std::string b;
  for (std::string_view e : elems) {
    // Empty elements are skipped only while b is still empty. A later empty element adds a
    // separator, which the next element's stripping or Clean removes.
    if (b.empty()) {
      // The first non-empty element as it is.
    } else if (IsSeparator(b.back(), style)) {
      // No "\\" from two elements: that would start a UNC name.
      while (!e.empty() && IsSeparator(e[0], style)) e.remove_prefix(1);
    } else if (Win(style) && b.back() == ':') {
      // "C:" + "f" is "C:f", relative to the drive's current folder.
    } else {
      b.push_back(Separator(style));
    }
    b += e;
  }
  // Clean would turn "" into ".", so all-empty input returns here first.
  if (b.empty()) return "";
  return Clean(b, style);
}

std::pair<std::string_view, std::string_view> Split(std::string_view path, Style style) {
  std::size_t vol = VolumeLen(path, style);
  // The scan stops at the volume's end, so "c:x.edi" splits at 2. The returned views point into
  // path's storage.
  std::size_t i = path.size();
  while (i > vol && !IsSeparator(path[i - 1], style)) --i;
  return {path.substr(0, i), path.substr(i)};
}

std::string Base(std::string_view path, Style style) {
  if (path.empty()) return ".";
  while (!path.empty() && IsSeparator(path.back(), style)) path.remove_suffix(1);
  // Trailing separators go before the volume is cut, so "c:\" becomes "c:" and then "", which
  // gives the separator.
  path.remove_prefix(VolumeLen(path, style));
  std::size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1], style)) --i;
  path.remove_prefix(i);
  if (path.empty()) return std::string(1, Separator(style));
  return std::string(path);
}

std::string Dir(std::string_view path, Style style) {
  std::size_t vol = VolumeLen(path, style);
  std::size_t i = path.size();
  while (i > vol && !IsSeparator(path[i - 1], style)) --i;
  // The folder part keeps its final separator before cleaning, so "/b" cleans "/" to "/", and "b"
  // cleans "" to ".".
  std::string dir = Clean(path.substr(vol, i - vol), style);
  // A path that is only a volume longer than a drive letter returns just the volume. For
  // "\\host\share\x" the folder cleans to "\", so that path instead keeps the final separator.
  if (dir == "." && vol > 2) return FromSlash(std::string(path.substr(0, vol)), style);  // a UNC volume
  return FromSlash(std::string(path.substr(0, vol)), style) + dir;
}

std::string_view Ext(std::string_view path, Style style) {
  // The scan stops at the first separator from the end, so a dot in a folder name is never found.
  // A dot at the start yields the whole name.
  for (std::size_t i = path.size(); i > 0 && !IsSeparator(path[i - 1], style); --i) {
    if (path[i - 1] == '.') return path.substr(i - 1);
  }
  return {};
}

std::string ProgramsFolder() {
  auto exe = sys::ExecutablePath();
  if (!exe) return ".";
  return Dir(*exe);
}

}  // namespace files
