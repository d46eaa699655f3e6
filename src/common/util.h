// The node's thin layer over the operating system.
#pragma once

#include <string>
#include <system_error>

namespace tools {

// uname's sysname, version and release, joined by blanks.
std::string get_nix_version_display_string();
std::string get_os_version_string();

// $HOME (or "/" when unset or empty) followed by "/.dravenholt".
std::string get_default_data_dir();

// True when path is a folder, or was created with its missing parents; logs what it did.
bool create_directories_if_necessary(const std::string& path);

// Renames from onto to in one step, replacing an existing target; errno on failure.
std::error_code replace_file(const std::string& from, const std::string& to);

// Renames a file that cannot be used to path + ".bad-" + the Unix time, kept for inspection;
// aside gets the new name. errno on failure.
std::error_code move_aside(const std::string& path, std::string& aside);

// Flushes the file's data, or a folder's entries (a rename in it), to the disk.
bool sync_file(const std::string& path);
bool sync_directory(const std::string& path);

// For tests: replaces the call both of them flush with (::fsync by default) and returns the one
// it replaces. Set it only while no store runs.
using sync_call = int (*)(int fd);
sync_call set_sync_call(sync_call call);

}  // namespace tools
