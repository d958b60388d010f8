/*
 * Replaces a file by writing a new one beside it and moving that over the old name, so the target
 * keeps its former content until the new one is complete. InspectTarget follows symbolic links and
 * tells what kind of thing a path is. CreateBeside opens a hidden temporary file, and PutInPlace
 * flushes, closes and moves it. These two report failures through errno, with Win32 errors
 * translated by ErrnoOf.
 */
#include "platform/os/FileReplace.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace zk::os {

namespace fs = std::filesystem;

namespace {

// errno for a system error of file handling.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    default:
      return EIO;
  }
}

// A name ending of six letters and digits, different at each call and in each process.
std::wstring UniqueEnding() {
  static std::atomic<uint64_t> counter{0};
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  uint64_t x = static_cast<uint64_t>(now.QuadPart) ^
               (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^
               (counter.fetch_add(1) * 0x9E3779B97F4A7C15u);
  static constexpr wchar_t kLetters[] =
      L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::wstring ending;
  for (int i = 0; i < 6; ++i) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDu;
    x ^= x >> 29;
    // sizeof counts the terminating null too, so 1 is taken off: x % 62 picks a letter or digit,
    // never the null.
    ending.push_back(kLetters[x % (sizeof kLetters / sizeof kLetters[0] - 1)]);
  }
  return ending;
}

// The file at `path` opened to be looked at only; INVALID_HANDLE_VALUE when there is none.
HANDLE OpenToInspect(const fs::path& path) {
  // Access 0 is enough to query attributes and file index; the backup flag is needed to open a
  // directory.
  return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

TFileTarget InspectTarget(const fs::path& path) {
  TFileTarget target;
  fs::path file = path;
  // The hop limit ends a cycle of links.
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code error;
    if (!fs::is_symlink(file, error)) break;
    const fs::path next = fs::read_symlink(file, error);
    if (error) break;
    // A relative link counts from the link's own folder: C:\a\link pointing to b.txt gives
    // C:\a\b.txt.
    file = next.is_absolute() ? next : file.parent_path() / next;
  }
  target.File = file;
  HANDLE handle = OpenToInspect(path);
  if (handle == INVALID_HANDLE_VALUE) {
    // NUL, CON and the like open only as what they are.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    target.Kind = attributes == INVALID_FILE_ATTRIBUTES ? TFileTarget::TKind::Missing
                  : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? TFileTarget::TKind::Directory
                                                                 : TFileTarget::TKind::Device;
    return target;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const DWORD type = GetFileType(handle);
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (type != FILE_TYPE_DISK) {
    target.Kind = TFileTarget::TKind::Device;
  } else if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    target.Kind = TFileTarget::TKind::Directory;
  } else {
    target.Kind = TFileTarget::TKind::Regular;
    target.Writable = !known || (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  }
  return target;
}

// Compares volume serial number and both halves of the file index, so two hard links to one file
// match as well. A path that cannot be opened gives false, even against itself.
bool SameFile(const fs::path& a, const fs::path& b) {
  BY_HANDLE_FILE_INFORMATION one{}, other{};
  HANDLE first = OpenToInspect(a);
  if (first == INVALID_HANDLE_VALUE) return false;
  const bool knownFirst = GetFileInformationByHandle(first, &one) != 0;
  CloseHandle(first);
  HANDLE second = OpenToInspect(b);
  if (second == INVALID_HANDLE_VALUE) return false;
  const bool knownSecond = GetFileInformationByHandle(second, &other) != 0;
  CloseHandle(second);
  return knownFirst && knownSecond && one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

// The file is made in the target's folder because PutInPlace moves it without
// MOVEFILE_COPY_ALLOWED, which cannot cross volumes. For out.txt the name is ".out.txt." and six
// characters. On success the caller owns the stream and passes `temp` on to PutInPlace; on failure
// the result is null and errno is set.
std::FILE* CreateBeside(const fs::path& target, fs::path& temp) {
  const fs::path folder = target.parent_path();
  const std::wstring prefix = L"." + target.filename().wstring() + L".";
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = folder / (prefix + UniqueEnding());
    // Shared for deletion: a stop removes the file while it is still open here.
    handle = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle != INVALID_HANDLE_VALUE) break;
    error = GetLastError();
    // CREATE_NEW fails on a name already taken; only that error is worth another name.
    if (error != ERROR_FILE_EXISTS) break;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(error);
    return nullptr;
  }
  // From here the descriptor owns the handle, and after _fdopen the stream owns the descriptor, so
  // each failure path closes just the outermost owner.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY);
  if (fd < 0) {
    CloseHandle(handle);
    DeleteFileW(temp.c_str());
    errno = EMFILE;
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) {
    const int saved = errno;
    _close(fd);
    DeleteFileW(temp.c_str());
    errno = saved;
  }
  return stream;
}

// Closes the stream in every case and keeps the first error; the move is tried only when all
// before it succeeded.
bool PutInPlace(std::FILE* stream, const fs::path& temp, const fs::path& target) {
  int error = 0;
  if (std::ferror(stream) != 0) error = errno != 0 ? errno : EIO;
  if (error == 0 && std::fflush(stream) != 0) error = errno;
  // fflush hands the data to the system and _commit has it written to disk, before the target's
  // name can lead to it.
  if (error == 0 && _commit(_fileno(stream)) != 0) error = errno;
  if (std::fclose(stream) != 0 && error == 0) error = errno;
  // The replacement is an ordinary file: the hidden mark was for the file in the making.
  if (error == 0) SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (error == 0 && !MoveFileExW(temp.c_str(), target.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = ErrnoOf(GetLastError());
  }
  if (error != 0) {
    errno = error;
    return false;
  }
  return true;
}

}  // namespace zk::os
