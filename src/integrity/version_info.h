#pragma once
#include <string>

namespace platform {
class OpenedFile;
}

// One string value of a program file's version resource, in the user's best language;
// "" on any failure.
std::string GetFileVersionString(const std::string& filePath, const std::string& valueName);
// The same for the file held open.
std::string GetFileVersionString(const platform::OpenedFile& file, const std::string& valueName);
