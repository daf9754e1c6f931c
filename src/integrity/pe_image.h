#pragma once
// Reader of PE32 and PE32+ program files held in memory (typically a mapped file). The reader
// keeps a view of the bytes, never a copy: the caller keeps them alive and unchanged while the
// image is in use. Every offset, size and count is checked against the file before it is used.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "integrity/byte_view.h"

namespace integrity {

enum class PeError {
    kNone = 0,
    kNoDosHeader,          // shorter than the DOS header, or no "MZ"
    kBadPeHeaderOffset,    // the DOS header points outside the file
    kNoPeSignature,        // no "PE\0\0" where the DOS header points
    kTruncatedHeaders,     // the COFF or optional header runs past the end of the file
    kBadOptionalHeader,    // unknown magic, or too short for its fields and data directories
    kBadSectionTable,      // the section table runs past the end of the file
    kSectionOutsideFile,   // a section's raw data runs past the end of the file
    kNoCertificateTable,   // the certificate-table directory is missing or empty
    kBadCertificateTable,  // the certificate table lies (partly) outside the file
};
const char* PeErrorName(PeError error);

// Indexes of the optional header's data directories.
enum PeDirectoryIndex : size_t {
    kExportDirectory = 0,
    kImportDirectory = 1,
    kResourceDirectory = 2,
    kExceptionDirectory = 3,
    kCertificateDirectory = 4,  // its address is a file offset, not an RVA
    kBaseRelocationDirectory = 5,
    kMaxDirectories = 16,
};

constexpr uint16_t kPe32Magic = 0x10b;
constexpr uint16_t kPe32PlusMagic = 0x20b;
// Size of one data-directory entry (address and size) in the optional header.
constexpr uint64_t kDirectoryEntrySize = 8;

struct PeDataDirectory {
    uint32_t virtualAddress = 0;
    uint32_t size = 0;
};

struct PeSection {
    std::string name;  // up to 8 bytes, cut at the first NUL
    uint32_t virtualSize = 0;
    uint32_t virtualAddress = 0;
    uint32_t sizeOfRawData = 0;
    uint32_t pointerToRawData = 0;
    uint32_t characteristics = 0;
};

struct FileRange {
    uint64_t offset = 0;
    uint64_t size = 0;
};

class PeImage {
public:
    // Reads the headers and the section table of `file`.
    static PeError Parse(Bytes file, PeImage& image);

    Bytes file() const { return file_; }
    uint16_t machine() const { return machine_; }
    // The COFF header's characteristics (IMAGE_FILE_*).
    uint16_t characteristics() const { return characteristics_; }
    uint16_t magic() const { return magic_; }
    bool isPe32Plus() const { return magic_ == kPe32PlusMagic; }
    uint64_t optionalHeaderOffset() const { return optionalHeaderOffset_; }
    uint32_t sizeOfHeaders() const { return sizeOfHeaders_; }
    uint32_t sizeOfImage() const { return sizeOfImage_; }
    uint32_t checkSum() const { return checkSum_; }
    // File offset of the optional header's 4-byte CheckSum field.
    uint64_t checkSumOffset() const { return optionalHeaderOffset_ + 64; }
    // File offset of the 8-byte certificate-table directory entry; nothing when the optional
    // header has fewer than five directories.
    std::optional<uint64_t> certificateEntryOffset() const;
    // Number of data directories the optional header holds (at most kMaxDirectories).
    uint32_t directoryCount() const { return static_cast<uint32_t>(directories_.size()); }
    // The directory at `index`; all zero when the header does not hold it.
    PeDataDirectory directory(size_t index) const;
    const std::vector<PeSection>& sections() const { return sections_; }

    // The certificate table's place in the file. kNoCertificateTable when the directory is
    // missing or empty, kBadCertificateTable when it does not lie inside the file.
    PeError CertificateTable(FileRange& range) const;

    // File offset of the `length` bytes at `rva`, when they all lie in the headers or in the
    // raw data of one section (bytes that exist only in memory are not in the file).
    std::optional<uint64_t> RvaToFileOffset(uint32_t rva, uint32_t length) const;
    // The `length` bytes at `rva`, under the same conditions.
    std::optional<Bytes> BytesAtRva(uint32_t rva, uint32_t length) const;

private:
    PeError ParseOptionalHeader(uint64_t offset, uint16_t size);
    PeError ParseSectionTable(uint64_t offset, uint16_t count);

    Bytes file_;
    uint16_t machine_ = 0;
    uint16_t characteristics_ = 0;
    uint16_t magic_ = 0;
    uint64_t optionalHeaderOffset_ = 0;
    uint64_t directoriesOffset_ = 0;
    uint32_t sizeOfHeaders_ = 0;
    uint32_t sizeOfImage_ = 0;
    uint32_t checkSum_ = 0;
    std::vector<PeDataDirectory> directories_;
    std::vector<PeSection> sections_;
};

constexpr uint16_t kImageFileExecutableImage = 0x0002;
constexpr uint16_t kImageFileDll = 0x2000;

// The machine (IMAGE_FILE_MACHINE_*) of a PE file that the system starts as a program: an
// executable image that is no DLL. Nothing for a DLL, an object file and anything else.
std::optional<uint16_t> PeProgramMachine(Bytes file);

}  // namespace integrity
