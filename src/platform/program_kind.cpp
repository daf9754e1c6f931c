/*
 * Classifies a file from its first 64 bytes, read through the caller's readAt, as a script, an ELF
 * program, a Windows program or other.
 */
#include "platform/program_kind.h"

#include <cstring>

namespace platform {

FileKind KindOfFile(const ReadAtFunction& readAt) {
    // Large enough for the ELF64 header and the DOS header's e_lfanew at 0x3c.
    unsigned char header[64] = {};
    // A negative result leaves n below every check, so a read error gives kOther.
    const long long n = readAt(0, header, sizeof header);
    if (n >= 2 && header[0] == '#' && header[1] == '!')
        return FileKind::kScript;
    if (n >= 6 && std::memcmp(header,
                              "\x7f"
                              "ELF",
                              4) == 0) {
        const unsigned elfClass = header[4], byteOrder = header[5];
        // Class 1 (32-bit) needs 52 header bytes and class 2 (64-bit) needs 64. Any other class,
        // or a byte order other than 1 or 2, gives kOther.
        const long long headerSize = elfClass == 1 ? 52 : elfClass == 2 ? 64 : 0;
        const bool complete =
            headerSize != 0 && n >= headerSize && (byteOrder == 1 || byteOrder == 2);
        return complete ? FileKind::kElfProgram : FileKind::kOther;
    }
    // MZ requires all 64 bytes, so that e_lfanew at 0x3c to 0x3f was actually read.
    if (n == static_cast<long long>(sizeof header) && header[0] == 'M' && header[1] == 'Z') {
        // Little-endian; the top byte is cast first so that shifting it by 24 cannot overflow a
        // signed int.
        const uint32_t peOffset = header[0x3c] | header[0x3d] << 8 | header[0x3e] << 16 |
                                  static_cast<uint32_t>(header[0x3f]) << 24;
        char signature[4];
        if (readAt(peOffset, signature, sizeof signature) == 4 &&
            std::memcmp(signature, "PE\0\0", 4) == 0) {
            return FileKind::kWindowsProgram;
        }
    }
    return FileKind::kOther;
}

}  // namespace platform
