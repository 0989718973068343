/*
 * Derives the sizes and durations of a voice file from the nominal frame size of its quality mode,
 * and fills a Tzka_info for a voice file on the PC. zkaInfoForPcFile checks the header, then
 * setZkaMode fills the format fields from the mode table and PcmSize from DataSize, so DataSize
 * must be set before setZkaMode is called.
 */
#include "voice/zka_info.h"

#include <fstream>

#include "voice/quality_mode.h"
#include "voice/voice_header.h"

namespace qbox {

int64_t zkaPcmSize(int64_t dataSize, uint16_t frameBytes) {
    if (frameBytes == 0) return 0;
    // Exact integer form of trunc(320 / frameBytes * dataSize): no rounding error at any size.
    return dataSize > 0 ? dataSize * PcmFrameBytes / frameBytes : 0;
}

int64_t zkaTotalSeconds(int64_t pcmSize, uint8_t bitsPerSample, uint32_t sampleRate) {
    // 32000 bytes at 16 bits and 8000 Hz: 32000 / (2 * 8000) = 2 seconds.
    const int64_t perSecond = int64_t(bitsPerSample / 8) * sampleRate;
    return perSecond > 0 ? pcmSize / perSecond : 0;
}

Duration splitSeconds(int64_t totalSeconds) {
    Duration d;
    d.hours = totalSeconds / 3600;
    d.minutes = int((totalSeconds % 3600) / 60);
    d.seconds = int((totalSeconds % 3600) % 60);
    return d;
}

int64_t cardDataSize(uint32_t filePages, uint32_t pageSize, uint32_t lastPageBytes) {
    // The header page is taken off: 3 pages of 2048 with 100 bytes in the last give 2 * 2048 + 100
    // - 2048 = 2148.
    const int64_t size = (int64_t(filePages) - 1) * pageSize + lastPageBytes - int64_t(pageSize);
    return size > 0 ? size : 0;
}

bool setZkaMode(Tzka_info& info, uint8_t qualityCode) {
    const auto mode = modeForCode(qualityCode);
    if (!mode) return false;
    info.QualityCode = qualityCode;
    info.FrameBytes = mode->frameBytes;
    info.SampleRate = mode->sampleRate;
    info.BitsPerSample = 16;
    info.Channels = 1;
    info.PcmFrameBytes = PcmFrameBytes;
    info.PcmSize = zkaPcmSize(info.DataSize, info.FrameBytes);
    return true;
}

bool zkaInfoForPcFile(const std::filesystem::path& path, Tzka_info& info) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // A file of only the header or less holds no frames and is refused before reading.
    if (ec || size <= VoiceHeaderSize) return false;
    std::ifstream in(path, std::ios::binary);
    VoiceHeader header;
    if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) return false;
    uint8_t bits = 0, channels = 0, quality = 0;
    int32_t rate = 0;
    if (CheckKestrelfile(header, bits, rate, channels, quality) != VoiceFileResult) return false;
    // Filled in a fresh object and moved in only on success, so a failure leaves info as it was;
    // setZkaMode's result can be ignored since CheckKestrelfile already required a known quality
    // code.
    Tzka_info fresh;
    fresh.PathName = path.string();
    fresh.DataSize = int64_t(size - VoiceHeaderSize);
    fresh.FilePos = VoiceHeaderSize;
    setZkaMode(fresh, quality);
    info = std::move(fresh);
    return true;
}

}  // namespace qbox
