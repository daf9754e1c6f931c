#pragma once
// The NULL-ended arrays of C strings that exec and posix_spawn take for arguments and
// environment.
#include <string>
#include <vector>

namespace platform::posix {

// Pointers into `strings`, which must outlive the array, followed by a null pointer.
inline std::vector<char*> StringArray(const std::vector<std::string>& strings) {
    std::vector<char*> array;
    array.reserve(strings.size() + 1);
    for (const std::string& s : strings)
        array.push_back(const_cast<char*>(s.c_str()));
    array.push_back(nullptr);
    return array;
}

}  // namespace platform::posix
