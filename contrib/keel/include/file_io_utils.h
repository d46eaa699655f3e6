// Whole-file reading and writing.
#pragma once

#include <string>

namespace keel {
namespace file_io_utils {

constexpr size_t max_loaded_file_size = 1000000000;

// Reads the whole file in binary mode. False when it cannot be opened or read, or is larger than
// max_loaded_file_size; out is unchanged then.
bool load_file_to_string(const std::string& path, std::string& out);

// Replaces the file's content with bytes. The bytes go to a temporary file in the same folder,
// which is flushed to disk and renamed over the target, so a crash leaves either the old or the
// new content, never a truncated file. False when any step fails; the target is then untouched.
bool save_string_to_file(const std::string& path, const std::string& bytes);

// The same with the new file's permission bits (given to open, so the umask still applies). With
// create_new set the target must not exist yet: the temporary file is moved to it only when
// nothing is there (checked in the same step as the move), and an existing file is never
// replaced.
bool save_string_to_file(const std::string& path, const std::string& bytes, unsigned permissions, bool create_new);

// For tests: replaces the call that flushes the temporary file to disk (::fsync by default) and
// returns the one it replaces. Set it only while no save runs.
using sync_call = int (*)(int fd);
sync_call set_sync_call(sync_call call);

bool is_file_exist(const std::string& path);

}  // namespace file_io_utils
}  // namespace keel
