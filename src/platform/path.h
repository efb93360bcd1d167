// Finding configuration files, and the path conventions of this platform.
#pragma once

#include <string>

#include "platform/file.h"

namespace tarn::platform {

// Searches for `name` as the environment search does with PATH: the bare name
// when a readable file of that name is in the current directory, otherwise the
// first readable PATH entry (entries separated by ':', blanks and tabs around
// an entry ignored, empty entries skipped) joined with '/'. Empty when none.
std::string search_path(const std::string& name);
// Same, with an explicit PATH value (for tests).
std::string search_path(const std::string& name, const std::string& path_value);

// Reads one of the console's own configuration files: `name` in the current
// directory, else the result of the PATH search (stored in `found`), in text
// mode with deny-write sharing. False when neither can be opened. `opened`
// and `ownership`, when given, get the name that was opened and the open
// file's owner and mode.
bool read_config_text(const std::string& name, std::string& text, std::string& found,
                      std::string* opened = nullptr, FileOwnership* ownership = nullptr);

// Drive and directory of a path, with the trailing separator; empty for a bare
// name.
std::string directory_of(const std::string& path);

// The last component of a path: what follows its last '/', the whole path
// when it has none.
std::string base_name(const std::string& path);

// Turns every '\' of a path read from the BBS configuration into '/', in
// place, stopping after 32000 characters; returns the same text.
std::string& to_native_separators(std::string& path);

// Full path of the running executable (empty when unknown).
std::string executable_path();

}  // namespace tarn::platform
