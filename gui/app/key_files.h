// Export of the keys file to a place the user chose, and import of a saved keys file in place
// of the present one.
#pragma once

#include <string>

namespace gui {

enum class export_result { done, exists, failed };

// Copies the keys file to the destination. An existing destination is replaced only with
// replace set (after the user confirmed); else the answer is exists and nothing is written.
// The copy goes through a temporary file renamed into place, so a failure leaves the
// destination as it was.
export_result export_keys(const std::string& keys_path, const std::string& destination, bool replace);

// A new backup name: a random UUID in upper-case hexadecimal groups of 8-4-4-4-12, then ".keys".
std::string backup_keys_name();

enum class import_result { done, failed };

// Puts the chosen file in place of "wallet.keys" in the data folder. With replacing set (the
// user agreed to replace the present wallet), the present keys file is first copied to a
// backup of a new name and the copy read back and compared; only then is the new keys file
// moved into place (through a temporary file), and after that the wallet cache and the address
// file are removed. Without replacing, an existing "wallet.keys" is never overwritten. A
// failure at any step before the move leaves the present keys file where it was. backup
// receives the backup's path when one was made.
import_result import_keys(const std::string& data_dir, const std::string& chosen, bool replacing, std::string* backup);

}  // namespace gui
