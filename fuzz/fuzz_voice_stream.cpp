// Fuzzes what a voice file's reader meets: the header check, the frame stream reader and the
// decoder fed every record (silence runs frame by frame), plus the header builder fed any name.
//
// Input: byte 0 picks the quality, byte 1 the code page, byte 2 the length of a file name that
// follows; the rest is a voice file (header and frame stream) when it passes the header check,
// else a bare frame stream.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "voice/frame_stream.h"
#include "voice/quality_mode.h"
#include "voice/voice_codec.h"
#include "voice/voice_header.h"

namespace {

constexpr qbox::Quality Qualities[] = {qbox::Quality::LP, qbox::Quality::SP, qbox::Quality::HQ, qbox::Quality::XQ};
constexpr const char* CodePages[] = {"CP1252", "CP932", "CP949", "GB2312", "BIG5", "CP1251", "CP874", "CP1256"};
// Silent frames decoded per input at most, so runs of FF FF cannot make one input take seconds.
constexpr uint64_t MaxFrames = 256;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    qbox::Quality quality = Qualities[data[0] % 4];
    const char* codePage = CodePages[data[1] % 8];
    const size_t nameLength = std::min<size_t>(data[2], size - 3);
    const std::string_view name(reinterpret_cast<const char*>(data + 3), nameLength);
    data += 3 + nameLength;
    size -= 3 + nameLength;

    // The builder never writes outside the header, whatever the name.
    qbox::VoiceHeader built = qbox::blankVoiceHeader();
    built[32] = uint8_t(quality);
    qbox::MakeKestrelFileHeader(built, 16, 8000, 1, name, qbox::VoiceHeaderKind, codePage, {2024, 1, 2, 3, 4, 5});
    check(built[239] == 0xFF);

    std::span<const uint8_t> stream(data, size);
    if (size > qbox::VoiceHeaderSize) {
        qbox::VoiceHeader h;
        std::copy_n(data, h.size(), h.begin());
        uint8_t bits = 0, channels = 0, code = 0;
        int32_t rate = 0;
        if (qbox::CheckKestrelfile(h, bits, rate, channels, code) == qbox::VoiceFileResult) {
            check(qbox::modeForCode(code).has_value());
            quality = qbox::Quality(code);
            stream = stream.subspan(qbox::VoiceHeaderSize);
        }
    }

    qbox::VoiceCodec codec;
    codec.vInitDecoder(quality);
    codec.vSet_volume(2048, 256);
    qbox::MemoryByteSource source(stream);
    qbox::FrameStreamReader reader(source, stream.size());
    qbox::FrameRecord record;
    std::array<int16_t, qbox::VoiceCodec::FrameSamples> pcm{};
    uint64_t frames = 0, consumed = 0;
    while (frames < MaxFrames && reader.next(record)) {
        check(record.length == qbox::recordLength(record.bytes[0]));
        consumed += record.length;
        const uint32_t n = record.frames();
        check(n >= 1 && n <= qbox::MaxSilenceRunFrames);
        for (uint32_t i = 0; i < n && frames < MaxFrames; ++i, ++frames)
            codec.vDecode(pcm, record.silenceRun() ? std::span<const uint8_t>(qbox::SilentFrameRecord) : record.data());
    }
    check(reader.position() == consumed);
    check(reader.position() + reader.cutBytes() <= stream.size());
    return 0;
}
