/*
 * Reads files, splits text and lists folders for the tests' comparisons.
 */
#include "support/FileText.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace testsupport {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // "a\n\nb\n" gives "a", "" and "b": empty lines are kept, but the final newline starts no
    // further line.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> Names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order, so sorting makes comparisons repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace testsupport
