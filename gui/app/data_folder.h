// The application's data folder and the names of the files in it. The node uses the same
// folder as its data folder.
#pragma once

#include <string>

namespace gui {

constexpr const char* wallet_file_name = "wallet";
constexpr const char* keys_file_name = "wallet.keys";
constexpr const char* address_file_name = "wallet.address.txt";
constexpr const char* daemon_script_name = "daemon.sh";
constexpr const char* daemon_log_name = "daemon.log";

// Setting this variable replaces the data folder (tests run the application in a folder of
// their own).
constexpr const char* data_folder_variable = "KESTRELVANE_DATA_DIR";

// The data folder: the variable's value when it is set and not empty, else the user's
// Application Support folder followed by the executable's name.
std::string data_folder(const std::string& application_support, const std::string& executable_name);

// Creates the folder with its missing parents. False when it is not a folder afterwards; the
// caller goes on anyway, and later file steps fail on their own.
bool ensure_folder(const std::string& path) noexcept;

// folder + "/" + name.
std::string in_folder(const std::string& folder, const std::string& name);

bool file_exists(const std::string& path) noexcept;

}  // namespace gui
