// Writing the decoded flash image to a file, replaced atomically, or to standard output ("-").
#pragma once

#include <string>

bool WriteDecodedImage(const std::string& path, std::string& error);
