/*
 * Fills a directory entry from a file's card header: the name and extension are copied up to their
 * first 0xFF into zero-filled arrays, date and time bytes are copied as they stand, and the
 * protection and quality bytes become a letter and mode text.
 */
#include "cardfs/flash_file_info.h"

#include <algorithm>

#include "voice/quality_mode.h"
#include "voice/voice_header.h"

namespace qbox {
namespace {

// Copies a header text field up to its first 0xFF; the rest of the record field stays zero.
template <size_t N>
void copyField(std::array<uint8_t, N>& out, std::span<const uint8_t> header, size_t offset, size_t width) {
    // Clearing first keeps a shorter name from leaving bytes of an earlier one behind.
    out.fill(0);
    for (size_t i = 0; i < std::min(width, N) && offset + i < header.size() && header[offset + i] != 0xFF; ++i)
        out[i] = header[offset + i];
}

}  // namespace

void tFLASHFILEINFO::setFromCardHeader(std::span<const uint8_t> header) {
    // A header shorter than the voice header leaves every field unchanged.
    if (header.size() < VoiceHeaderSize) return;
    copyField(FileName, header, header_offset::Name, HeaderNameWidth);
    copyField(FileExt, header, header_offset::Extension, HeaderExtensionWidth);
    std::copy_n(header.begin() + header_offset::Date, 3, RecDate.begin());
    std::copy_n(header.begin() + header_offset::Date + 3, 3, RecTime.begin());
    const uint8_t protect = header[header_offset::EraseProtection];
    // Any protection byte other than EraseProtected or 0xFF gives 0.
    EraseProtect = protect == EraseProtected ? 'P' : protect == 0xFF ? 'N' : 0;
    RecMode = std::string(qualityText(header[header_offset::QualityCode]));
}

}  // namespace qbox
