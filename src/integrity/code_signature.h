#pragma once
#include <cstdint>
#include <string>

// Tests who signed a program file: 0 when the first signer's simple display name equals
// expectedName exactly, 1 when the file is signed by someone else, otherwise an error number
// (Windows system or trust-verification code). Never 0 on failure.
uint32_t CheckCodeSignature(const std::string& filePath, const std::string& expectedName);
