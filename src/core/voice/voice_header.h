#pragma once
// The 256-byte header of a voice file (".ZKA"), which also heads every file stored on the card:
// building one and checking whether it describes a voice file.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qbox {

inline constexpr size_t VoiceHeaderSize = 256;
using VoiceHeader = std::array<uint8_t, VoiceHeaderSize>;

// Offsets of the header fields.
namespace header_offset {
inline constexpr size_t Magic = 0;
inline constexpr size_t VoiceFlag = 4;
inline constexpr size_t Date = 5;  // year (two digits), month, day, hour, minute, second
inline constexpr size_t EraseProtection = 11;
inline constexpr size_t QualityCode = 32;
inline constexpr size_t BitsPerSample = 33;
inline constexpr size_t SampleRate = 34;  // BE16
inline constexpr size_t Channels = 36;
inline constexpr size_t CodecName = 80;
inline constexpr size_t Model = 96;
inline constexpr size_t Name = 112;
inline constexpr size_t Extension = 240;
}  // namespace header_offset

inline constexpr size_t HeaderNameWidth = 128;      // at most 127 characters, then 0xFF
inline constexpr size_t HeaderMaxNameBytes = 127;
inline constexpr size_t HeaderExtensionWidth = 16;  // longer extensions are cut to 16
inline constexpr uint8_t EraseProtected = 0xAA;
inline constexpr std::string_view ModelText = "QTX-212";
inline constexpr std::string_view CodecNameText = "Trc";

// Kinds of MakeKestrelFileHeader.
inline constexpr uint8_t NonVoiceHeaderKind = 0;
inline constexpr uint8_t VoiceHeaderKind = 2;
// CheckKestrelfile's result for a voice file.
inline constexpr uint8_t VoiceFileResult = 2;

// A header with every byte 0xFF, as every caller prepares one before building it.
VoiceHeader blankVoiceHeader();

struct HeaderDateTime {
    int year = 0;  // full year; the header keeps its last two digits
    int month = 1, day = 1, hour = 0, minute = 0, second = 0;
    static HeaderDateTime now();  // local time
};

// Fills the fields of a header the caller prepared (all 0xFF, byte 32 = quality code for a voice
// file). kind 2: voice header with format block, codec name and model; kind 0: header of a
// non-voice file; other kinds write neither. fileName is a UTF-8 path: its last component
// without the extension becomes the name (at most 127 bytes), the extension after the last dot
// the extension (at most 16 bytes), both in codePage and cut at a whole character.
void MakeKestrelFileHeader(std::span<uint8_t, VoiceHeaderSize> header, uint8_t bitsPerSample, int32_t sampleRate,
                           uint8_t channels, std::string_view fileName, uint8_t kind, const char* codePage = "CP1252",
                           const HeaderDateTime& when = HeaderDateTime::now());

// 2 when the header describes a voice file ("FILE", byte 4 = 1, a known quality code), filling
// the four outputs; else 0 with qualityCode = 0 and the other outputs untouched.
uint8_t CheckKestrelfile(std::span<const uint8_t, VoiceHeaderSize> header, uint8_t& bitsPerSample, int32_t& sampleRate,
                         uint8_t& channels, uint8_t& qualityCode);

// The bytes of a text field up to the first 0xFF or the end of the field.
std::string headerText(std::span<const uint8_t, VoiceHeaderSize> header, size_t offset, size_t width);

}  // namespace qbox
