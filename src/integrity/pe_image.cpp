/*
 * Parses a PE file held in memory into a PeImage. Parse resets the image and walks the DOS header
 * to the PE signature and COFF header. It then runs ParseOptionalHeader and ParseSectionTable in
 * that order, because the section table starts right after the optional header. The stored
 * directories and sections serve directory, CertificateTable and RvaToFileOffset, which BytesAtRva
 * builds on.
 */
#include "integrity/pe_image.h"

#include <algorithm>
#include <string_view>

namespace integrity {
namespace {

constexpr uint64_t kDosHeaderSize = 64;
// Holds the file offset of the PE signature; it lies inside the 64-byte DOS header, which is
// checked first.
constexpr uint64_t kPeHeaderOffsetField = 0x3c;
constexpr uint64_t kCoffHeaderSize = 20;
constexpr uint64_t kSectionHeaderSize = 40;

// Optional-header layout: the fields both magics share, then where the two differ.
constexpr uint64_t kSizeOfImageField = 56;
constexpr uint64_t kSizeOfHeadersField = 60;
constexpr uint64_t kCheckSumField = 64;
// Each directory-count field sits right before the directories, so the directories begin 4 bytes
// after it.
constexpr uint64_t kPe32DirectoryCountField = 92;
constexpr uint64_t kPe32PlusDirectoryCountField = 108;

bool HasMagic(Bytes bytes, uint64_t offset, std::string_view magic) {
    auto slice = Slice(bytes, offset, magic.size());
    return slice && std::equal(magic.begin(), magic.end(), slice->begin());
}

// Bytes of a section that come from the file; the rest of its memory is zero-filled.
uint32_t FileBackedSize(const PeSection& section) {
    // A virtual size of 0 lets the raw size stand for the section. Example: virtualSize 0x100 with
    // 0x200 raw bytes gives 0x100, because raw bytes past the virtual size are not part of the
    // section's memory.
    if (section.virtualSize == 0)
        return section.sizeOfRawData;
    return std::min(section.virtualSize, section.sizeOfRawData);
}

}  // namespace

const char* PeErrorName(PeError error) {
    switch (error) {
        case PeError::kNone:
            return "none";
        case PeError::kNoDosHeader:
            return "no DOS header";
        case PeError::kBadPeHeaderOffset:
            return "PE header offset outside the file";
        case PeError::kNoPeSignature:
            return "no PE signature";
        case PeError::kTruncatedHeaders:
            return "truncated headers";
        case PeError::kBadOptionalHeader:
            return "bad optional header";
        case PeError::kBadSectionTable:
            return "section table outside the file";
        case PeError::kSectionOutsideFile:
            return "section outside the file";
        case PeError::kNoCertificateTable:
            return "no certificate table";
        case PeError::kBadCertificateTable:
            return "certificate table outside the file";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

PeError PeImage::Parse(Bytes file, PeImage& image) {
    // Resetting first means a failed parse never keeps fields from an earlier parse; on failure
    // the image holds what was read up to that point.
    image = PeImage();
    image.file_ = file;
    if (!Fits(file.size(), 0, kDosHeaderSize) || !HasMagic(file, 0, "MZ"))
        return PeError::kNoDosHeader;
    uint64_t peOffset = Le32(file.data() + kPeHeaderOffsetField);
    if (!Fits(file.size(), peOffset, 4))
        return PeError::kBadPeHeaderOffset;
    if (!HasMagic(file, peOffset, std::string_view("PE\0\0", 4)))
        return PeError::kNoPeSignature;
    uint64_t coffOffset = peOffset + 4;
    if (!Fits(file.size(), coffOffset, kCoffHeaderSize))
        return PeError::kTruncatedHeaders;
    const uint8_t* coff = file.data() + coffOffset;
    image.machine_ = Le16(coff);
    // COFF header: machine at 0, section count at 2, optional-header size at 16, characteristics
    // at 18.
    image.characteristics_ = Le16(coff + 18);
    uint16_t sectionCount = Le16(coff + 2);
    uint16_t optionalHeaderSize = Le16(coff + 16);
    uint64_t optionalOffset = coffOffset + kCoffHeaderSize;
    if (PeError error = image.ParseOptionalHeader(optionalOffset, optionalHeaderSize);
        error != PeError::kNone)
        return error;
    return image.ParseSectionTable(optionalOffset + optionalHeaderSize, sectionCount);
}

PeError PeImage::ParseOptionalHeader(uint64_t offset, uint16_t size) {
    // The whole declared optional header must lie in the file, and it must hold at least the
    // 2-byte magic.
    if (!Fits(file_.size(), offset, size) || size < 2)
        return PeError::kTruncatedHeaders;
    const uint8_t* header = file_.data() + offset;
    magic_ = Le16(header);
    uint64_t countField = 0;
    if (magic_ == kPe32Magic)
        countField = kPe32DirectoryCountField;
    else if (magic_ == kPe32PlusMagic)
        countField = kPe32PlusDirectoryCountField;
    else
        return PeError::kBadOptionalHeader;
    // This also covers the SizeOfImage, SizeOfHeaders and CheckSum reads below, which end before
    // either count field.
    if (size < countField + 4)
        return PeError::kBadOptionalHeader;
    optionalHeaderOffset_ = offset;
    sizeOfImage_ = Le32(header + kSizeOfImageField);
    sizeOfHeaders_ = Le32(header + kSizeOfHeadersField);
    checkSum_ = Le32(header + kCheckSumField);
    // Loaders look at no more than 16 directories, whatever the count claims.
    uint32_t count = std::min<uint32_t>(Le32(header + countField), kMaxDirectories);
    directoriesOffset_ = offset + countField + 4;
    // The kept directories must lie within the declared header size. Example: PE32+ with 16
    // directories needs 108 + 4 + 16 * 8 = 240 bytes.
    if (countField + 4 + count * kDirectoryEntrySize > size)
        return PeError::kBadOptionalHeader;
    directories_.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = file_.data() + directoriesOffset_ + i * kDirectoryEntrySize;
        directories_[i] = PeDataDirectory{Le32(entry), Le32(entry + 4)};
    }
    return PeError::kNone;
}

PeError PeImage::ParseSectionTable(uint64_t offset, uint16_t count) {
    // The count times 40 is computed in 64 bits, and the table must lie wholly in the file.
    if (!Fits(file_.size(), offset, count * kSectionHeaderSize))
        return PeError::kBadSectionTable;
    sections_.reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* header = file_.data() + offset + i * kSectionHeaderSize;
        PeSection section;
        const char* name = reinterpret_cast<const char*>(header);
        section.name.assign(name, std::find(name, name + 8, '\0'));
        section.virtualSize = Le32(header + 8);
        section.virtualAddress = Le32(header + 12);
        section.sizeOfRawData = Le32(header + 16);
        section.pointerToRawData = Le32(header + 20);
        section.characteristics = Le32(header + 36);
        // A section with no raw data has nothing in the file, so its pointer is not checked.
        if (section.sizeOfRawData != 0 &&
            !Fits(file_.size(), section.pointerToRawData, section.sizeOfRawData))
            return PeError::kSectionOutsideFile;
        sections_.push_back(std::move(section));
    }
    return PeError::kNone;
}

std::optional<uint64_t> PeImage::certificateEntryOffset() const {
    if (directories_.size() <= kCertificateDirectory)
        return std::nullopt;
    return directoriesOffset_ + kCertificateDirectory * kDirectoryEntrySize;
}

PeDataDirectory PeImage::directory(size_t index) const {
    return index < directories_.size() ? directories_[index] : PeDataDirectory{};
}

PeError PeImage::CertificateTable(FileRange& range) const {
    PeDataDirectory entry = directory(kCertificateDirectory);
    if (entry.size == 0)
        return PeError::kNoCertificateTable;
    // The certificate directory's address is used directly as a file offset and is not mapped
    // through the sections.
    if (!Fits(file_.size(), entry.virtualAddress, entry.size))
        return PeError::kBadCertificateTable;
    range = FileRange{entry.virtualAddress, entry.size};
    return PeError::kNone;
}

std::optional<uint64_t> PeImage::RvaToFileOffset(uint32_t rva, uint32_t length) const {
    // Sections are tried in table order, and the first that holds all `length` bytes in its
    // file-backed part wins. A range that reaches into zero-filled memory is skipped.
    for (const PeSection& section : sections_) {
        if (rva < section.virtualAddress)
            continue;
        uint64_t inSection = rva - section.virtualAddress;
        if (!Fits(FileBackedSize(section), inSection, length))
            continue;
        uint64_t offset = section.pointerToRawData + inSection;
        if (Fits(file_.size(), offset, length))
            return offset;
    }
    // When no section matches, an RVA inside SizeOfHeaders is returned unchanged as the file
    // offset, because the headers start at 0 in both.
    if (Fits(sizeOfHeaders_, rva, length) && Fits(file_.size(), rva, length))
        return rva;
    return std::nullopt;
}

std::optional<Bytes> PeImage::BytesAtRva(uint32_t rva, uint32_t length) const {
    std::optional<uint64_t> offset = RvaToFileOffset(rva, length);
    if (!offset)
        return std::nullopt;
    return Slice(file_, *offset, length);
}

std::optional<uint16_t> PeProgramMachine(Bytes file) {
    PeImage image;
    if (PeImage::Parse(file, image) != PeError::kNone)
        return std::nullopt;
    // Example: characteristics 0x2022 give kind 0x2002, a DLL, so nothing is returned; 0x0022
    // gives 0x0002, so the machine is returned.
    const uint16_t kind = image.characteristics() & (kImageFileExecutableImage | kImageFileDll);
    if (kind != kImageFileExecutableImage)
        return std::nullopt;
    return image.machine();
}

}  // namespace integrity
