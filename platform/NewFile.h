#pragma once

#include <string>

// Writing a file that must not exist yet: made with O_EXCL (so no other
// file is ever replaced or followed through a link), every write checked,
// synced and closed; on any failure after the file was made it is removed
// again.
//
// Threads: any thread but the audio thread.
namespace platform {

enum class NewFileResult { kWritten, kExists, kFailed };

// `error` receives a readable reason on kFailed.
NewFileResult WriteNewFile(const std::string& path, const std::string& bytes, std::string* error = nullptr);

} // namespace platform
