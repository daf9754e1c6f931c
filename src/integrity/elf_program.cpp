/*
 * Decides whether an ELF file is one the system would start as a program, and if so reports its
 * class, byte order and machine. ElfProgramMachine checks the identification bytes and the header
 * size. StartsAsProgram then accepts ET_EXEC outright, and ET_DYN only when a program header names
 * an interpreter or a dynamic segment is marked PIE. Segments and MarkedPie read fields through
 * Reader, which applies the file's word size and byte order.
 */
#include "integrity/elf_program.h"

#include <algorithm>
#include <vector>

namespace integrity {
namespace {

constexpr uint8_t kClass32 = 1;
constexpr uint8_t kClass64 = 2;
constexpr uint8_t kLittleEndian = 1;
constexpr uint8_t kBigEndian = 2;
constexpr uint16_t kTypeExecutable = 2;      // ET_EXEC
constexpr uint16_t kTypeShared = 3;          // ET_DYN: a library or a position-independent program
constexpr uint32_t kSegmentDynamic = 2;      // PT_DYNAMIC
constexpr uint32_t kSegmentInterpreter = 3;  // PT_INTERP
constexpr uint64_t kTagFlags1 = 0x6ffffffb;  // DT_FLAGS_1
constexpr uint64_t kFlag1Pie = 0x08000000;   // DF_1_PIE

// Integer fields in the file's byte order and word size.
class Reader {
public:
    Reader(Bytes file, bool wide, bool little) : file_(file), wide_(wide), little_(little) {}

    // This does no bounds check; callers first make sure the bytes lie inside the file. Example:
    // little-endian bytes 34 12 at width 2 are read back to front, giving 0x1234.
    uint64_t Unsigned(uint64_t offset, size_t width) const {
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i) {
            const uint8_t byte = file_[offset + (little_ ? width - 1 - i : i)];
            value = value << 8 | byte;
        }
        return value;
    }
    uint64_t Word(uint64_t offset) const { return Unsigned(offset, wide_ ? 8 : 4); }
    bool wide() const { return wide_; }
    Bytes file() const { return file_; }

private:
    Bytes file_;
    bool wide_;
    bool little_;
};

struct Segment {
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;  // bytes in the file
};

// The program header table's entries; nothing when the table does not lie inside the file.
std::optional<std::vector<Segment>> Segments(const Reader& r) {
    // These are e_phoff, e_phentsize and e_phnum at the 64-bit or 32-bit header offsets. All of
    // them lie inside the header size ElfProgramMachine has already checked.
    const uint64_t tableOffset = r.Word(r.wide() ? 0x20 : 0x1c);
    const uint64_t entrySize = r.Unsigned(r.wide() ? 0x36 : 0x2a, 2);
    // A count of 0xffff with the real one elsewhere is not followed.
    const uint64_t count = r.Unsigned(r.wide() ? 0x38 : 0x2c, 2);
    // An entry must be at least the standard size, so that once the whole table fits in the file,
    // every field read below lies inside it.
    if (entrySize < (r.wide() ? 56u : 32u) ||
        !Fits(r.file().size(), tableOffset, count * entrySize))
        return std::nullopt;
    std::vector<Segment> segments;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = tableOffset + i * entrySize;
        // The fields read are p_type, p_offset and p_filesz. In 64-bit entries p_flags follows
        // p_type, which moves the offset to 8 and the file size to 32.
        segments.push_back(r.wide() ? Segment{static_cast<uint32_t>(r.Unsigned(at, 4)),
                                              r.Word(at + 8), r.Word(at + 32)}
                                    : Segment{static_cast<uint32_t>(r.Unsigned(at, 4)),
                                              r.Word(at + 4), r.Word(at + 16)});
    }
    return segments;
}

// The dynamic segment holds DT_FLAGS_1 with DF_1_PIE before its DT_NULL.
bool MarkedPie(const Reader& r, const Segment& dynamic) {
    const uint64_t entrySize = r.wide() ? 16 : 8;
    if (!Fits(r.file().size(), dynamic.offset, dynamic.size))
        return false;
    // Entries are a tag word followed by a value word, 16 or 8 bytes each. A partial entry at the
    // end of the segment is not read.
    for (uint64_t at = dynamic.offset; at + entrySize <= dynamic.offset + dynamic.size;
         at += entrySize) {
        const uint64_t tag = r.Word(at);
        // DT_NULL ends the array, so flags placed after it are ignored.
        if (tag == 0)
            return false;
        if (tag == kTagFlags1 && (r.Word(at + entrySize / 2) & kFlag1Pie) != 0)
            return true;
    }
    return false;
}

bool StartsAsProgram(const Reader& r, uint16_t type) {
    if (type == kTypeExecutable)
        return true;
    if (type != kTypeShared)
        return false;
    std::optional<std::vector<Segment>> segments = Segments(r);
    if (!segments)
        return false;
    return std::any_of(segments->begin(), segments->end(), [&](const Segment& s) {
        return s.type == kSegmentInterpreter || (s.type == kSegmentDynamic && MarkedPie(r, s));
    });
}

}  // namespace

std::optional<ElfMachine> ElfProgramMachine(Bytes file) {
    if (file.size() < 16 || !std::equal(file.begin(), file.begin() + 4,
                                        "\x7f"
                                        "ELF"))
        return std::nullopt;
    const uint8_t elfClass = file[4], byteOrder = file[5];
    if ((elfClass != kClass32 && elfClass != kClass64) ||
        (byteOrder != kLittleEndian && byteOrder != kBigEndian))
        return std::nullopt;
    const bool wide = elfClass == kClass64;
    // The whole ELF header must be present before e_type at 16, e_machine at 18 and the
    // program-header fields are read.
    if (file.size() < (wide ? 64u : 52u))
        return std::nullopt;
    const Reader r(file, wide, byteOrder == kLittleEndian);
    // Any other type, such as a relocatable object or a core file, never counts as a program.
    if (!StartsAsProgram(r, static_cast<uint16_t>(r.Unsigned(16, 2))))
        return std::nullopt;
    return ElfMachine{elfClass, byteOrder, static_cast<uint16_t>(r.Unsigned(18, 2))};
}

}  // namespace integrity
