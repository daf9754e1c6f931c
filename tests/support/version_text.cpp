/*
 * Finds a program's version block, by the Windows resource parser or, when the bytes do not parse
 * as a PE image, as an ELF section, and gives it as an offset and size within the input. Callers
 * either copy that range out or rewrite UTF-16 text inside it without moving anything else in the
 * file.
 */
#include "support/version_text.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include "integrity/elf_section.h"
#include "integrity/pe_image.h"
#include "integrity/resource_tree.h"

namespace testsupport {

namespace {

// Where the version block lies in the bytes: offset and size.
std::pair<size_t, size_t> VersionBlockRange(const std::string& bytes) {
    integrity::Bytes file(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    integrity::PeImage image;
    std::optional<integrity::Bytes> block =
        integrity::PeImage::Parse(file, image) == integrity::PeError::kNone
            ? integrity::FindVersionResource(image, 0x0409)
            : integrity::FindElfSection(file, integrity::kVersionSectionName);
    if (!block)
        throw std::runtime_error("no version block");
    // The offset counts from the start of the input to the block's first byte, so it holds for the
    // caller's string as well.
    return {static_cast<size_t>(block->data() - file.data()), block->size()};
}

// Widens ASCII to UTF-16LE with zero high bytes: "ab" becomes a, 0, b, 0.
std::string Utf16Bytes(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

}  // namespace

std::string VersionBlock(const std::string& bytes) {
    const auto [offset, size] = VersionBlockRange(bytes);
    return bytes.substr(offset, size);
}

std::string WithVersionText(std::string bytes, const std::string& from, const std::string& to) {
    const auto [offset, size] = VersionBlockRange(bytes);
    const std::string needle = Utf16Bytes(from), replacement = Utf16Bytes(to);
    std::string text = bytes.substr(offset, size);
    size_t replaced = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at)) {
        text.replace(at, needle.size(), replacement);
        ++replaced;
    }
    // Equal lengths keep the block's size and so the file's layout; no match, or a length change,
    // throws instead.
    if (replaced == 0 || from.size() != to.size())
        throw std::runtime_error("cannot rewrite " + from + " in the version block");
    return bytes.replace(offset, size, text);
}

}  // namespace testsupport
