#include "platform/os/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

namespace zk::os {

namespace fs = std::filesystem;

namespace {

// Whether `file` lies in /dev or /proc, where a name stands for a device or for a file
// already open (/dev/stdout, /proc/self/fd/1): such a name is written, never replaced.
bool NamesAnOpenFile(const fs::path& file) {
  std::error_code error;
  const std::string normal = fs::absolute(file, error).lexically_normal().native();
  return normal.starts_with("/dev/") || normal.starts_with("/proc/");
}

// A name ending of six letters and digits, different at each call and in each process.
std::string UniqueEnding() {
  static std::atomic<uint64_t> counter{0};
  uint64_t x = static_cast<uint64_t>(
                   std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(getpid()) << 32) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15u);
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string ending;
  for (int i = 0; i < 6; ++i) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDu;
    x ^= x >> 29;
    ending.push_back(kLetters[x % (sizeof kLetters - 1)]);
  }
  return ending;
}

}  // namespace

TFileTarget InspectTarget(const fs::path& path) {
  TFileTarget target;
  bool throughOpenFiles = false;
  fs::path file = path;
  // Each link followed by hand, also one that names nothing yet (written, it makes that file).
  for (int hop = 0;; ++hop) {
    throughOpenFiles = throughOpenFiles || NamesAnOpenFile(file);
    struct stat link {};
    if (hop == 40 || lstat(file.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
    std::error_code error;
    const fs::path next = fs::read_symlink(file, error);
    if (error) break;
    file = next.is_absolute() ? next : file.parent_path() / next;
  }
  target.File = file;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    target.Kind = throughOpenFiles ? TFileTarget::TKind::Device : TFileTarget::TKind::Missing;
  } else if (S_ISDIR(info.st_mode)) {
    target.Kind = TFileTarget::TKind::Directory;
  } else if (!S_ISREG(info.st_mode) || throughOpenFiles) {
    target.Kind = TFileTarget::TKind::Device;
  } else {
    target.Kind = TFileTarget::TKind::Regular;
    target.Writable = access(path.c_str(), W_OK) == 0;
  }
  return target;
}

bool SameFile(const fs::path& a, const fs::path& b) {
  struct stat one {}, other {};
  return stat(a.c_str(), &one) == 0 && stat(b.c_str(), &other) == 0 &&
         one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

std::FILE* CreateBeside(const fs::path& target, fs::path& temp) {
  struct stat existing {};
  const bool exists = stat(target.c_str(), &existing) == 0;
  const fs::path folder = target.parent_path();
  const std::string prefix = "." + target.filename().native() + ".";
  int fd = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = folder / (prefix + UniqueEnding());
    // 0666 before the umask: the permissions fopen gives a new file.
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return nullptr;
  // A replaced file keeps the permissions it had (not its owner: the new file is ours).
  if (exists) fchmod(fd, existing.st_mode & 0777);
  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    const int error = errno;
    close(fd);
    unlink(temp.c_str());
    errno = error;
  }
  return stream;
}

bool PutInPlace(std::FILE* stream, const fs::path& temp, const fs::path& target) {
  int error = 0;
  // A write that failed earlier leaves the stream's error set; errno still tells why unless a
  // later call changed it.
  if (std::ferror(stream) != 0) error = errno != 0 ? errno : EIO;
  if (error == 0 && std::fflush(stream) != 0) error = errno;
  if (error == 0 && fsync(fileno(stream)) != 0) error = errno;
  if (std::fclose(stream) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    errno = error;
    return false;
  }
  // The rename itself reaches the disk with the folder's entry; the file is in place already,
  // so a failure here changes nothing of what the run did.
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

}  // namespace zk::os
