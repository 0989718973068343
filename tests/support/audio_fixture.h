#pragma once
// Voice files built in code for the audio tests: tone frames from the real encoder with silence
// runs between them, their record layout, what decompression makes of them, and a card in
// memory that holds such a file in scattered blocks.

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "audio/voice_stream.h"
#include "voice/voice_codec.h"

namespace qbox::test {

using Bytes = std::vector<uint8_t>;

// `frames` codec frames of a tone; a silence run of `run.second` frames follows codec frame
// number `run.first` (0 = before the first frame).
Bytes voiceRecords(Quality q, size_t frames, const std::vector<std::pair<size_t, uint32_t>>& runs = {});
Bytes silenceRun(uint32_t frames);

struct RecordAt {
    uint64_t offset, frame;
    uint32_t frames;
    bool run;
};
std::vector<RecordAt> recordLayout(const Bytes& records);

// The PCM that decompression writes for a voice file.
std::vector<int16_t> decompressed(const std::filesystem::path& voiceFile);
// Decoding from record `from` on with a fresh decoder.
std::vector<int16_t> decodeFrom(Quality q, const Bytes& records, uint64_t offset);

// A card in memory: the file's first page holds its header, the frames follow; blocks are
// scattered over the card. Pulling the card makes every later read fail.
class MemoryCardFile : public CardBlockSource {
public:
    MemoryCardFile(const Bytes& voiceFile, uint32_t pageSize, uint32_t pagesPerBlock);
    int readFileBlock(uint32_t block, std::span<uint8_t> data) override;
    CardFileLayout layout() const { return layout_; }
    bool present = true;
    std::vector<uint32_t> reads;  // blocks read, in order

private:
    CardFileLayout layout_;
    Bytes image_;  // the file's pages back to back
    uint32_t lastPageBytes_ = 0;
};

}  // namespace qbox::test
