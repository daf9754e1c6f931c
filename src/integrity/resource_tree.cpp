#include "integrity/resource_tree.h"

#include <array>
#include <vector>

namespace integrity {
namespace {

constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kVersionResourceId = 1;
constexpr uint32_t kDirectoryHeaderSize = 16;
constexpr uint32_t kEntrySize = 8;
constexpr uint32_t kDataEntrySize = 16;
constexpr uint32_t kHighBit = 0x80000000;

struct Entry {
    uint32_t name = 0;    // high bit set: offset of a name string
    uint32_t target = 0;  // high bit set: offset of a subdirectory, else of a data entry
};

// `length` bytes at `offset` from the start of the resource tree. Offsets come from the file;
// each structure is mapped through the section table before it is read.
std::optional<Bytes> TreeBytes(const PeImage& image, uint32_t treeRva, uint64_t offset,
                               uint64_t length) {
    uint64_t rva = treeRva + offset;
    if (rva > UINT32_MAX || length > UINT32_MAX)
        return std::nullopt;
    return image.BytesAtRva(static_cast<uint32_t>(rva), static_cast<uint32_t>(length));
}

std::vector<Entry> ReadDirectory(const PeImage& image, uint32_t treeRva, uint32_t offset) {
    std::optional<Bytes> header = TreeBytes(image, treeRva, offset, kDirectoryHeaderSize);
    if (!header)
        return {};
    uint64_t count = uint64_t{Le16(header->data() + 12)} + Le16(header->data() + 14);
    std::optional<Bytes> entries =
        TreeBytes(image, treeRva, uint64_t{offset} + kDirectoryHeaderSize, count * kEntrySize);
    if (!entries)
        return {};
    std::vector<Entry> result(count);
    for (size_t i = 0; i < count; ++i)
        result[i] = Entry{Le32(entries->data() + i * kEntrySize),
                          Le32(entries->data() + i * kEntrySize + 4)};
    return result;
}

// The subdirectory that the entry with numeric ID `id` leads to.
std::optional<uint32_t> SubdirectoryWithId(const std::vector<Entry>& entries, uint32_t id) {
    for (const Entry& entry : entries)
        if ((entry.name & kHighBit) == 0 && entry.name == id && (entry.target & kHighBit) != 0)
            return entry.target & ~kHighBit;
    return std::nullopt;
}

// The data entry of the preferred language.
std::optional<uint32_t> PreferredLanguage(const std::vector<Entry>& entries,
                                          uint16_t userLanguage) {
    for (uint32_t language : std::array<uint32_t, 3>{0, userLanguage, 0x0409})
        for (const Entry& entry : entries)
            if (entry.name == language && (entry.target & kHighBit) == 0)
                return entry.target;
    for (const Entry& entry : entries)
        if ((entry.target & kHighBit) == 0)
            return entry.target;
    return std::nullopt;
}

std::optional<Bytes> ResourceData(const PeImage& image, uint32_t treeRva, uint32_t dataEntry) {
    std::optional<Bytes> entry = TreeBytes(image, treeRva, dataEntry, kDataEntrySize);
    if (!entry)
        return std::nullopt;
    return image.BytesAtRva(Le32(entry->data()), Le32(entry->data() + 4));
}

}  // namespace

std::optional<Bytes> FindVersionResource(const PeImage& image, uint16_t userLanguage) {
    uint32_t treeRva = image.directory(kResourceDirectory).virtualAddress;
    if (treeRva == 0)
        return std::nullopt;
    // Three fixed levels, one step each: a hostile tree that points back at itself cannot
    // make this loop.
    std::optional<uint32_t> names =
        SubdirectoryWithId(ReadDirectory(image, treeRva, 0), kRtVersion);
    if (!names)
        return std::nullopt;
    std::optional<uint32_t> languages =
        SubdirectoryWithId(ReadDirectory(image, treeRva, *names), kVersionResourceId);
    if (!languages)
        return std::nullopt;
    std::optional<uint32_t> dataEntry =
        PreferredLanguage(ReadDirectory(image, treeRva, *languages), userLanguage);
    if (!dataEntry)
        return std::nullopt;
    return ResourceData(image, treeRva, *dataEntry);
}

}  // namespace integrity
