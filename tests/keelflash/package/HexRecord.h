// Intel HEX records written by hand for the reader's and the commands' cases.
#pragma once

#include <string>

// A record with its correct checksum appended: Rec("02001000ABCD") is ":02001000ABCD76".
std::string Rec(const std::string& body);
