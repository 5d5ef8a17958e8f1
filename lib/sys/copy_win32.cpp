// Large buffered reads and writes into the temporary file, then a replacing
// move. The system's own file copy is not used: it would carry the source's
// times and attributes (a read-only source would give a read-only copy).
#include <windows.h>

#include <memory>

#include "lib/base/utf.hpp"
#include "lib/sys/copy.hpp"
#include "lib/sys/oserror.hpp"

namespace sys {

namespace {

constexpr DWORD kBuffer = DWORD{1} << 20;

base::Error PathError(const char* op, const std::string& path, DWORD code) {
  return OsPathError(op, path, static_cast<long>(code));
}

std::wstring Wide(const std::string& utf8) {
  std::u16string s = base::Utf16(utf8);
  return std::wstring(s.begin(), s.end());
}

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  bool Close() {
    HANDLE x = h;
    h = INVALID_HANDLE_VALUE;
    return CloseHandle(x) != 0;
  }
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

base::Error CopyReplace(const std::string& src, const std::string& dst, CopyOptions options) {
  std::wstring wsrc = Wide(src), wdst = Wide(dst);
  Handle in{CreateFileW(wsrc.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                        nullptr)};
  if (in.h == INVALID_HANDLE_VALUE) return PathError("open", src, GetLastError());
  BY_HANDLE_FILE_INFORMATION sinfo;
  if (!GetFileInformationByHandle(in.h, &sinfo)) return PathError("stat", src, GetLastError());
  if (sinfo.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return PathError("read", src, ERROR_DIRECTORY);

  {
    Handle d{CreateFileW(wdst.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    BY_HANDLE_FILE_INFORMATION dinfo;
    if (d.h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(d.h, &dinfo) &&
        dinfo.dwVolumeSerialNumber == sinfo.dwVolumeSerialNumber && dinfo.nFileIndexHigh == sinfo.nFileIndexHigh &&
        dinfo.nFileIndexLow == sinfo.nFileIndexLow) {
      return base::Wrapf(ErrSameFile, "copy %s to %s: source and destination are the same file", src, dst);
    }
  }

  size_t slash = dst.find_last_of("/\\");
  std::string dir = slash == std::string::npos ? std::string() : dst.substr(0, slash + 1);
  std::string base_name = slash == std::string::npos ? dst : dst.substr(slash + 1);
  std::wstring wtmp;
  Handle out;
  for (int attempt = 0; out.h == INVALID_HANDLE_VALUE; ++attempt) {
    wtmp = Wide(dir + CopyTempName(base_name));
    out.h = CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (out.h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      if ((err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) || attempt >= 100) {
        return PathError("create", dst, err);
      }
    }
  }

  auto fail = [&](base::Error err) {
    if (out.h != INVALID_HANDLE_VALUE) out.Close();
    DeleteFileW(wtmp.c_str());
    return err;
  };
  auto buf = std::make_unique<char[]>(kBuffer);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(in.h, buf.get(), kBuffer, &n, nullptr)) {
      return fail(base::Errorf("copy %s to %s: %s", src, dst, OsErrorText(static_cast<long>(GetLastError()))));
    }
    if (n == 0) break;
    for (DWORD done = 0; done < n;) {
      DWORD w = 0;
      if (!WriteFile(out.h, buf.get() + done, n - done, &w, nullptr)) {
        return fail(base::Errorf("copy %s to %s: %s", src, dst, OsErrorText(static_cast<long>(GetLastError()))));
      }
      done += w;
    }
  }
  if (options.sync && !FlushFileBuffers(out.h)) return fail(PathError("sync", dst, GetLastError()));
  if (!out.Close()) return fail(PathError("close", dst, GetLastError()));
  DWORD flags = MOVEFILE_REPLACE_EXISTING | (options.sync ? MOVEFILE_WRITE_THROUGH : 0);
  if (!MoveFileExW(wtmp.c_str(), wdst.c_str(), flags)) return fail(PathError("replace", dst, GetLastError()));
  return {};
}

}  // namespace sys
