// What the tests read back: a whole file, its lines, a folder's names.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// The text's lines without their '\n' (a last line without one included).
std::vector<std::string> Lines(const std::string& text);

// Names in `folder`, sorted.
std::vector<std::string> Names(const std::filesystem::path& folder);

} // namespace testsupport
