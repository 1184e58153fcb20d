#pragma once

#include <string>

namespace platform {

// Moves a file to a new name on the same file system without ever
// replacing what is there: false (and nothing changed) when `to` exists or
// the move fails.
bool RenameWithoutReplacing(const std::string& from, const std::string& to);

} // namespace platform
