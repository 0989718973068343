/*
 * Builds voice record streams with the real encoder, maps each record's byte offset and first
 * frame, and decodes them back through the converter or record by record. MemoryCardFile lays such
 * a file out as card pages and blocks, serves block reads from that image and logs each requested
 * block in order.
 */
#include "support/audio_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/fake_job_ui.h"
#include "support/wav_fixture.h"
#include "voice/frame_stream.h"
#include "voice/quality_mode.h"
#include "voice/voice_converter.h"

namespace qbox::test {

Bytes silenceRun(uint32_t frames) {
    // The count is stored minus one, split over the low bits of the first byte and all of the
    // second: 3 frames gives v = 2 and the bytes E2 02.
    const uint32_t v = frames - 1;
    return {uint8_t(0xE0 | (v >> 8)), uint8_t(v & 0xFF)};
}

Bytes voiceRecords(Quality q, size_t frames, const std::vector<std::pair<size_t, uint32_t>>& runs) {
    const QualityMode& mode = modeFor(q);
    VoiceCodec codec;
    codec.vInitEncoder(q);
    codec.vSet_volume(256, 32);
    Bytes out;
    // Emits every run whose position equals `after`, in list order, so several runs may share one
    // position.
    auto addRuns = [&](size_t after) {
        for (const auto& [at, n] : runs)
            if (at == after) {
                const Bytes r = silenceRun(n);
                out.insert(out.end(), r.begin(), r.end());
            }
    };
    addRuns(0);
    std::array<int16_t, VoiceCodec::FrameSamples> pcm{};
    std::array<uint8_t, VoiceCodec::MaxFrameBytes> frame{};
    for (size_t f = 0; f < frames; ++f) {
        for (size_t i = 0; i < pcm.size(); ++i) {
            // Time runs on across frames, so the tone does not restart at a frame edge; the two
            // amplitudes add to at most 12000, inside int16 range.
            const double t = double(f * pcm.size() + i) / mode.sampleRate;
            pcm[i] = int16_t(9000 * std::sin(2 * M_PI * 300 * t) + 3000 * std::sin(2 * M_PI * 1234 * t));
        }
        const int n = codec.vEncode(pcm, frame, mode.codecMode, 0);
        // Only the n bytes the encoder reports are kept, so records can differ in length.
        out.insert(out.end(), frame.begin(), frame.begin() + n);
        addRuns(f + 1);
    }
    return out;
}

std::vector<RecordAt> recordLayout(const Bytes& records) {
    std::vector<RecordAt> layout;
    uint64_t o = 0, f = 0;
    while (o < records.size()) {
        const uint8_t t = records[o];
        const bool run = isSilenceRun(t);
        const uint32_t frames = run ? silenceRunFrames(t, records[o + 1]) : 1;
        layout.push_back({o, f, frames, run});
        // A silence run stands for several frames, so the frame index grows by its count while the
        // offset grows by the record's byte length.
        o += recordLength(t);
        f += frames;
    }
    return layout;
}

std::vector<int16_t> decompressed(const std::filesystem::path& voiceFile) {
    TempDir dir;
    FakeJobUi ui;
    VoiceConverter conv(ui);
    EXPECT_TRUE(conv.file_decompress(voiceFile, dir / "out.wav"));
    return readPcmWav(dir / "out.wav").samples;
}

std::vector<int16_t> decodeFrom(Quality q, const Bytes& records, uint64_t offset) {
    VoiceCodec codec;
    codec.vInitDecoder(q);
    codec.vSet_volume(2048, 256);
    std::vector<int16_t> out;
    std::array<int16_t, VoiceCodec::FrameSamples> pcm{};
    while (offset < records.size()) {
        const uint8_t t = records[offset];
        const size_t len = recordLength(t);
        const uint32_t n = isSilenceRun(t) ? silenceRunFrames(t, records[offset + 1]) : 1;
        for (uint32_t i = 0; i < n; ++i) {
            if (isSilenceRun(t))
                codec.vDecode(pcm, SilentFrameRecord);
            else
                codec.vDecode(pcm, std::span<const uint8_t>(records.data() + offset, len));
            // Each frame of a silence run is decoded as one silent record, so the output holds
            // FrameSamples samples for every frame the records stand for.
            out.insert(out.end(), pcm.begin(), pcm.end());
        }
        offset += len;
    }
    return out;
}

MemoryCardFile::MemoryCardFile(const Bytes& voiceFile, uint32_t pageSize, uint32_t pagesPerBlock) {
    // The 256-byte header is padded with 0xFF to a whole page so the frames start on page 1: with
    // 512-byte pages and a 1256-byte file the image is 1512 bytes, 3 pages, 488 bytes on the last.
    image_.assign(voiceFile.begin(), voiceFile.begin() + 256);
    image_.resize(pageSize, 0xFF);
    image_.insert(image_.end(), voiceFile.begin() + 256, voiceFile.end());
    layout_.pageSize = pageSize;
    layout_.pagesPerBlock = pagesPerBlock;
    layout_.pageCount = uint32_t((image_.size() + pageSize - 1) / pageSize);
    lastPageBytes_ = uint32_t(image_.size() - size_t(layout_.pageCount - 1) * pageSize);
    const uint32_t blocks = (layout_.pageCount + pagesPerBlock - 1) / pagesPerBlock;
    for (uint32_t i = 0; i < blocks; ++i) layout_.blocks.push_back(40 + 7 * (blocks - 1 - i));  // last block first on the card
    image_.resize(size_t(blocks) * pageSize * pagesPerBlock, 0xFF);
}

int MemoryCardFile::readFileBlock(uint32_t block, std::span<uint8_t> data) {
    reads.push_back(block);
    // The block is logged before the presence check, so reads after the card is pulled still show
    // up in `reads`.
    if (!present) return -2;
    const size_t bytes = size_t(layout_.pageSize) * layout_.pagesPerBlock;
    for (size_t i = 0; i < layout_.blocks.size(); ++i)
        if (layout_.blocks[i] == block) {
            std::copy_n(image_.begin() + long(i * bytes), bytes, data.begin());
            // A block not in the layout reads as -2; the last block returns the bytes used on its
            // last page, every other block 0.
            return i + 1 == layout_.blocks.size() ? int(lastPageBytes_) : 0;
        }
    return -2;
}

}  // namespace qbox::test
