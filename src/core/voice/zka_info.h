#pragma once
// Tzka_info: the voice file that playback works on (a PC file or a card file), with the sizes
// and durations computed from the nominal frame size of its mode.

#include <cstdint>
#include <filesystem>
#include <string>

namespace qbox {

struct Tzka_info {
    std::string PathName;
    int64_t DataSize = 0;        // bytes of frame data
    int64_t PcmSize = 0;         // bytes of 16-bit PCM the data decodes to (nominal)
    uint16_t FrameBytes = 0;     // nominal frame size of the mode: 11 or 24
    uint8_t QualityCode = 0;
    uint16_t PcmFrameBytes = 320;
    uint8_t BitsPerSample = 16;
    uint32_t SampleRate = 0;
    uint8_t Channels = 1;
    int64_t FilePos = 256;       // PC file: offset of the next record
    int64_t PcmPlayed = 0;       // PC file: PCM bytes delivered so far
    int32_t CardFolder = 0;      // card file: folder 1..4
    int32_t CardFileIndex = 0;   // card file: index in that folder's list
    uint32_t FileBlocks = 0;     // card file: FilePages / PagesPerBlock rounded up
    uint32_t FilePages = 0;      // card file: pages occupied
    uint32_t NextBlockIndex = 0; // card file: index in CardBlockList of the next block to load
    int64_t CardPos = 0;         // card file: stored bytes consumed, the header page included
    int64_t CardPcmPlayed = 0;   // card file: (CardPos div FrameBytes) * 320
    uint32_t LastPageBytes = 0;  // card file: valid bytes in the last page
    uint32_t BlockOffset = 0;    // card file: read offset inside the block buffer
};

// 320 / frameBytes * dataSize, truncated; 0 for a frame size of 0.
int64_t zkaPcmSize(int64_t dataSize, uint16_t frameBytes);
// PcmSize div (bitsPerSample / 8 * sampleRate); 0 when that divisor is 0.
int64_t zkaTotalSeconds(int64_t pcmSize, uint8_t bitsPerSample, uint32_t sampleRate);

struct Duration {
    int64_t hours = 0;
    int minutes = 0, seconds = 0;
};
Duration splitSeconds(int64_t totalSeconds);

// Frame bytes of a card file: (FilePages - 1) * PageSize + LastPageBytes - PageSize, never below 0.
int64_t cardDataSize(uint32_t filePages, uint32_t pageSize, uint32_t lastPageBytes);

// Sets FrameBytes, QualityCode, SampleRate, BitsPerSample, Channels and PcmFrameBytes from the
// mode table and PcmSize from DataSize. False for an unknown quality code (nothing changed).
bool setZkaMode(Tzka_info& info, uint8_t qualityCode);

// Describes a voice file on the PC; false when it cannot be read, has no frame data (256 bytes
// or less) or its header is not a voice header.
bool zkaInfoForPcFile(const std::filesystem::path& path, Tzka_info& info);

}  // namespace qbox
