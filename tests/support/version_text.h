#pragma once
// Copies of a built program with other texts in its version block, for updates made at test time.
#include <string>

namespace testsupport {

// The version block of a program file's bytes: an ELF file's version section, or the version
// resource of a Windows program. Throws std::runtime_error when there is none.
std::string VersionBlock(const std::string& bytes);

// `bytes` with every UTF-16 copy of `from` inside the version block replaced by `to`, which has
// the same length. Throws std::runtime_error when the text is not there.
std::string WithVersionText(std::string bytes, const std::string& from, const std::string& to);

}  // namespace testsupport
