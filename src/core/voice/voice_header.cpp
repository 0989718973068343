/*
 * Builds and reads the 256-byte voice file header. MakeKestrelFileHeader writes the magic, voice
 * flag, date, format block and name fields into a buffer the caller has filled with 0xFF
 * (blankVoiceHeader), so every byte it skips stays 0xFF. CheckKestrelfile accepts a header only
 * with the magic, flag 1 and a quality code the mode table knows, and headerText reads a
 * 0xFF-ended field back.
 */
#include "voice/voice_header.h"

#include <algorithm>
#include <ctime>
#include <string>

#include "text/codepage.h"
#include "voice/quality_mode.h"

namespace qbox {
namespace {

// put does no bounds check of its own; every field given to it must end within the 256 bytes.
void put(std::span<uint8_t, VoiceHeaderSize> header, size_t offset, std::string_view bytes) {
    std::copy(bytes.begin(), bytes.end(), header.begin() + long(offset));
}

}  // namespace

VoiceHeader blankVoiceHeader() {
    VoiceHeader h;
    h.fill(0xFF);
    return h;
}

HeaderDateTime HeaderDateTime::now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void MakeKestrelFileHeader(std::span<uint8_t, VoiceHeaderSize> header, uint8_t bitsPerSample, int32_t sampleRate,
                           uint8_t channels, std::string_view fileName, uint8_t kind, const char* codePage,
                           const HeaderDateTime& when) {
    using namespace header_offset;
    put(header, Magic, "FILE");
    // bitsPerSample 0xFF marks the file as non-voice (flag 0); any other value gives flag 1, which
    // CheckKestrelfile requires.
    header[VoiceFlag] = bitsPerSample != 0xFF ? 1 : 0;
    // Only the last two digits of the year are kept (year % 100); each value is stored as one
    // byte.
    const int date[6] = {when.year % 100, when.month, when.day, when.hour, when.minute, when.second};
    for (size_t i = 0; i < 6; ++i) header[Date + i] = uint8_t(date[i]);
    // Byte 11 is the erase-protection byte; 0xFF there, not EraseProtected (0xAA).
    header[11] = 0xFF;
    header[12] = 0xFF;

    if (kind == NonVoiceHeaderKind) {
        // Bytes 32 to 36 become 0xFF, so a non-voice header carries no quality code and
        // CheckKestrelfile rejects it.
        std::fill(header.begin() + QualityCode, header.begin() + Channels + 1, uint8_t(0xFF));
    } else if (kind == VoiceHeaderKind) {
        // Byte 32 is not written here; it keeps the quality code the caller placed.
        header[BitsPerSample] = bitsPerSample;
        // Big-endian in two bytes, so only rates below 65536 fit: 16000 is stored as 0x3E, 0x80.
        header[SampleRate] = uint8_t((uint32_t(sampleRate) >> 8) & 0xFF);
        header[SampleRate + 1] = uint8_t(uint32_t(sampleRate) & 0xFF);
        header[Channels] = channels;
        put(header, CodecName, CodecNameText);
        put(header, Model, ModelText);
    }
    std::fill(header.begin() + 40, header.begin() + 45, uint8_t(0xFF));

    // Last path component, split at its last dot (a leading dot starts a hidden name, not an extension).
    std::string_view base = fileName;
    if (const size_t slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
    std::string_view stem = base, extension;
    // dot > 0 keeps ".profile" whole as the name with no extension; "memo.tar.gz" gives name
    // "memo.tar" and extension "gz".
    if (const size_t dot = base.rfind('.'); dot != std::string_view::npos && dot > 0) {
        stem = base.substr(0, dot);
        extension = base.substr(dot + 1);
    }

    const std::string name = encodeFromUtf8Cut(stem, codePage, HeaderMaxNameBytes);
    put(header, Name, name);
    // A name filling all 127 bytes gets 0xFF at byte 239 as its end; a shorter one ends at a 0xFF
    // left from the blank header.
    if (name.size() == HeaderMaxNameBytes) header[Name + HeaderMaxNameBytes] = 0xFF;
    if (!extension.empty()) put(header, Extension, encodeFromUtf8Cut(extension, codePage, HeaderExtensionWidth));
}

uint8_t CheckKestrelfile(std::span<const uint8_t, VoiceHeaderSize> header, uint8_t& bitsPerSample, int32_t& sampleRate,
                         uint8_t& channels, uint8_t& qualityCode) {
    using namespace header_offset;
    const bool magic = header[0] == 'F' && header[1] == 'I' && header[2] == 'L' && header[3] == 'E';
    if (!magic || header[VoiceFlag] != 1 || !modeForCode(header[QualityCode])) {
        qualityCode = 0;
        return 0;
    }
    bitsPerSample = header[BitsPerSample];
    // Rebuilds the big-endian rate: 0x3E, 0x80 give 62 * 256 + 128 = 16000.
    sampleRate = header[SampleRate] * 256 + header[SampleRate + 1];
    channels = header[Channels];
    qualityCode = header[QualityCode];
    return VoiceFileResult;
}

std::string headerText(std::span<const uint8_t, VoiceHeaderSize> header, size_t offset, size_t width) {
    std::string out;
    for (size_t i = offset; i < std::min(offset + width, VoiceHeaderSize) && header[i] != 0xFF; ++i)
        out.push_back(char(header[i]));
    return out;
}

}  // namespace qbox
