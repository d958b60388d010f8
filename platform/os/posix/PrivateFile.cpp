/*
 * Judges a file by stat, thus through symbolic links: mode 0640 leaves 040 under the mask, so it
 * is Shared.
 */
#include "platform/os/PrivateFile.h"

#include <sys/stat.h>
#include <unistd.h>

namespace zk::os {

EPrivateFile CheckPrivateFile(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return EPrivateFile::Missing;
  if ((st.st_mode & 077) != 0 || st.st_uid != geteuid()) return EPrivateFile::Shared;
  return EPrivateFile::Private;
}

}  // namespace zk::os
