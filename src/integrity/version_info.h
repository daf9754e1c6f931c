#pragma once
#include <string>

// One string value of a program file's version resource, in the user's best language;
// "" on any failure.
std::string GetFileVersionString(const std::string& filePath, const std::string& valueName);
