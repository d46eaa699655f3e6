/*
 * Wraps the file and system calls used to find the data folder and to store files durably,
 * reporting failure through return values and error codes. A crash-safe store syncs a temporary
 * file, calls replace_file and then syncs the folder, because a rename is durable only once the
 * folder's entries are flushed.
 */
#include "common/util.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "misc_log.h"

namespace tools {

std::string get_nix_version_display_string() {
  utsname un;
  if (uname(&un) < 0) return "*nix: failed to get os version";
  return std::string(un.sysname) + " " + un.version + " " + un.release;
}

std::string get_os_version_string() { return get_nix_version_display_string(); }

std::string get_default_data_dir() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset. With HOME=/srv/node the result is /srv/node/.dravenholt.
  std::string base = (home && *home) ? home : "/";
  return base + "/." + "dravenholt";
}

bool create_directories_if_necessary(const std::string& path) {
  namespace fs = boost::filesystem;
  boost::system::error_code ec;
  if (fs::is_directory(fs::status(path, ec))) return true;
  const bool created = fs::create_directories(path, ec);
  if (created) {
    LOG_PRINT_L2("Created directory: " << path);
    return true;
  }
  // Another process may have made it between the two calls.
  if (!ec && fs::is_directory(fs::status(path, ec))) return true;
  LOG_PRINT_L2("Can't create directory: " << path << ", err: " << ec.message());
  return false;
}

std::error_code replace_file(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::error_code(errno, std::system_category());
  return std::error_code();
}

std::error_code move_aside(const std::string& path, std::string& aside) {
  // At Unix time 1700000000 the path "db" becomes "db.bad-1700000000".
  aside = path + ".bad-" + std::to_string(::time(nullptr));
  return replace_file(path, aside);
}

namespace {

std::atomic<sync_call> g_sync_call{&::fsync};

bool sync_path(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  int rc = 0;
  // A signal can interrupt the flush, so EINTR repeats it; another error leaves the loop and gives
  // false after the descriptor is closed.
  do {
    rc = g_sync_call.load()(fd);
  } while (rc != 0 && errno == EINTR);
  const bool closed = ::close(fd) == 0;
  return rc == 0 && closed;
}

}  // namespace

bool sync_file(const std::string& path) { return sync_path(path, O_RDONLY); }

bool sync_directory(const std::string& path) { return sync_path(path, O_RDONLY | O_DIRECTORY); }

sync_call set_sync_call(sync_call call) { return g_sync_call.exchange(call); }

}  // namespace tools
