#pragma once
// Tells a program file that the system starts from other ELF files (shared libraries, object
// files). Every offset and size in the headers is checked against the file before it is used.
#include <cstdint>
#include <optional>

#include "integrity/byte_view.h"

namespace integrity {

// What a program must share with another to run on the same machine.
struct ElfMachine {
    uint8_t elfClass = 0;   // 32- or 64-bit
    uint8_t byteOrder = 0;  // little- or big-endian
    uint16_t machine = 0;   // processor
    bool operator==(const ElfMachine&) const = default;
};

// The machine of an ELF file that the system starts as a program: of type ET_EXEC, or ET_DYN
// with a program interpreter (PT_INTERP) or marked as a position-independent executable
// (DF_1_PIE). Nothing for a shared library, any other ELF file and anything else.
std::optional<ElfMachine> ElfProgramMachine(Bytes file);

}  // namespace integrity
