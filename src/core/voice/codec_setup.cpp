/*
 * Fits libopus packets into fixed-length voice records. configureEncoder pins the encoder to hard
 * CBR, one bandwidth, mono voice and no FEC or DTX, so each packet should have exactly recordBytes
 * bytes and the TOC configuration the mode expects. packetToRecord then swaps the TOC byte for a
 * type byte that keeps the mode's typeBase plus a padded flag, and recordToPacket rebuilds the TOC
 * from that type byte for decoding. Any failure to configure, or any packet outside the pinned
 * shape, throws.
 */
#include "voice/codec_setup.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace qbox::codec {

namespace {

// Turns any libopus status other than OPUS_OK into an exception that names the setting and the
// library's own message.
void check(int rc, const char* what) {
    if (rc != OPUS_OK) throw std::runtime_error(std::string("voice codec: libopus refused ") + what + ": " +
                                                opus_strerror(rc));
}

}  // namespace

void configureEncoder(OpusEncoder* enc, const ModeSetup& s) {
    const auto packetBytes = static_cast<int32_t>(s.recordBytes);  // type byte stands in for the TOC byte
    const int32_t framesPerSecond = s.sampleRate / static_cast<int32_t>(VoiceCodec::FrameSamples);
    // The target rate is one record per frame: with a 40-byte record and 50 frames per second, 40
    // * 8 * 50 = 16000 bit/s.
    check(opus_encoder_ctl(enc, OPUS_SET_BITRATE(packetBytes * 8 * framesPerSecond)), "the bit rate");
    // Constant bit rate is what lets packetToRecord require every packet to be exactly recordBytes
    // long.
    check(opus_encoder_ctl(enc, OPUS_SET_VBR(0)), "hard CBR");
    check(opus_encoder_ctl(enc, OPUS_SET_BANDWIDTH(s.bandwidth)), "the bandwidth");
    check(opus_encoder_ctl(enc, OPUS_SET_MAX_BANDWIDTH(s.bandwidth)), "the maximum bandwidth");
    check(opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)), "the signal type");
    check(opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(s.complexity)), "the complexity");
    check(opus_encoder_ctl(enc, OPUS_SET_FORCE_CHANNELS(1)), "mono");
    check(opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(0)), "FEC off");
    check(opus_encoder_ctl(enc, OPUS_SET_DTX(0)), "DTX off");
    check(opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(0)), "the loss estimate");
    check(opus_encoder_ctl(enc, OPUS_SET_LSB_DEPTH(16)), "the input depth");
}

size_t packetToRecord(const ModeSetup& s, const uint8_t* packet, size_t packetBytes, uint8_t* record) {
    const uint8_t code = packet[0] & 0x03;
    // The mask 0xFC keeps the TOC configuration and stereo bits. Frame-count codes 1 and 2 have no
    // slot in the type byte, so only code 0 (one frame) and code 3 (padded) pass.
    if (packetBytes != s.recordBytes || (packet[0] & 0xFC) != s.tocConfig || code == 1 || code == 2)
        throw std::logic_error("voice codec: libopus produced a " + std::to_string(packetBytes) +
                               "-byte packet with TOC byte " + std::to_string(packet[0]) +
                               ", which the frame stream cannot hold; the encoder setup no longer pins "
                               "the packet configuration");
    // Code 3 sets kPaddedFlag; every byte after the TOC byte is copied unchanged.
    record[0] = static_cast<uint8_t>(s.typeBase | (code == 3 ? kPaddedFlag : 0));
    std::memcpy(record + 1, packet + 1, packetBytes - 1);
    return s.recordBytes;
}

size_t recordToPacket(const ModeSetup& s, const uint8_t* record, size_t recordBytes, uint8_t* packet) {
    // both type-byte values with the mode's top two bits announce this record length
    if (recordBytes < s.recordBytes || (record[0] & 0xC0) != s.typeBase) return 0;
    // The padded flag turns back into frame-count code 3; without it the code is 0.
    packet[0] = static_cast<uint8_t>(s.tocConfig | ((record[0] & kPaddedFlag) ? 3 : 0));
    std::memcpy(packet + 1, record + 1, s.recordBytes - 1);
    return s.recordBytes;
}

}  // namespace qbox::codec
