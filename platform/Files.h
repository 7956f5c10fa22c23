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

// The file of the running executable (/proc/self/exe resolved).
std::filesystem::path ExecutablePath();

}  // namespace gd::platform
