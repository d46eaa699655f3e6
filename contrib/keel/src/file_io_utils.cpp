#include "file_io_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>

namespace keel {
namespace file_io_utils {

bool load_file_to_string(const std::string& path, std::string& out) {
  try {
    std::ifstream file(path, std::ios_base::binary | std::ios_base::in | std::ios_base::ate);
    if (!file) return false;
    const std::streamoff size = file.tellg();
    if (size < 0 || static_cast<uint64_t>(size) > max_loaded_file_size) return false;
    std::string content(static_cast<size_t>(size), '\0');
    file.seekg(0, std::ios_base::beg);
    file.read(&content[0], size);
    if (!file) return false;
    out.swap(content);
    return true;
  } catch (...) {
    return false;
  }
}

namespace {
std::atomic<sync_call> g_sync_call{&::fsync};

bool write_all(int fd, const char* data, size_t size) {
  while (size) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

bool save_string_to_file(const std::string& path, const std::string& bytes) {
  return save_string_to_file(path, bytes, 0666, false);
}

namespace {
// Moves from onto to only when to does not exist. Where the file system cannot do that in one
// step, a hard link (which also refuses an existing target) and the removal of from do it.
bool move_to_new_file(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}
}  // namespace

bool save_string_to_file(const std::string& path, const std::string& bytes, unsigned permissions, bool create_new) {
  static std::atomic<unsigned> counter{0};
  // The temporary name is unique per process and call, so concurrent saves never share it.
  const std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter.fetch_add(1));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(permissions));
  if (fd < 0) return false;
  const bool written = write_all(fd, bytes.data(), bytes.size()) && g_sync_call.load()(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed ||
      !(create_new ? move_to_new_file(temp, path) : std::rename(temp.c_str(), path.c_str()) == 0)) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

sync_call set_sync_call(sync_call call) { return g_sync_call.exchange(call); }

bool is_file_exist(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace file_io_utils
}  // namespace keel
