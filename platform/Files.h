// Whole-file reads and writes, and the path of the running executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gd::platform {

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path);
void WriteWholeFile(const std::filesystem::path& path, const void* data, std::size_t size);
bool FileExists(const std::filesystem::path& path);

// Writes `data` to a new temporary file in the folder of `path`, gives it
// `mode` (not reduced by the umask), flushes it to disk and renames it over
// `path`. On failure `path` is untouched and the temporary file is removed.
void ReplaceFileAtomically(const std::filesystem::path& path, const void* data, std::size_t size,
                           unsigned mode);

// The file of the running executable (/proc/self/exe resolved).
std::filesystem::path ExecutablePath();

}  // namespace gd::platform
