#pragma once
// The libopus setup behind each quality mode, and the mapping between an Opus packet and a
// record of the frame stream.
//
// Every mode codes one 160-sample frame into one hard-CBR Opus packet whose TOC byte has a
// fixed configuration (mode, bandwidth, frame duration, mono). The TOC byte is therefore not
// stored: the record keeps the type byte instead, whose top bits give the record length and
// whose lowest bit tells whether the packet was a code-3 (padded) packet or a code-0 one.

#include <opus/opus.h>

#include <cstddef>
#include <cstdint>

#include "voice/voice_codec.h"

namespace qbox::codec {

struct ModeSetup {
    int32_t sampleRate;    // the rate the samples are handed to libopus at
    int bandwidth;         // OPUS_BANDWIDTH_*, pinned
    size_t recordBytes;    // type byte + packet without its TOC byte
    uint8_t tocConfig;     // the TOC byte without its two frame-count code bits
    uint8_t typeBase;      // type byte of a record holding a code-0 packet
    int complexity;
    int application;       // OPUS_APPLICATION_*
    bool selfChecked;      // the encoder decodes its own packets and codes a runaway frame again
};

// LP: 8 kHz, 20 ms, 11-byte packets; below 15 bytes per 20 ms libopus codes with CELT only.
// SP: 8 kHz, 20 ms, SILK narrowband, 24-byte packets.
// HQ and XQ: 160 samples as one 10 ms frame at 16 kHz, SILK wideband, 24-byte packets. HQ's
// 11025 Hz samples take the same path: the codec only sees samples, not their rate.
// SILK at 24 bytes per frame can run away on steady tones (ringback, DTMF, test tones): the
// decoded signal swells to full-scale clipped noise. LP's CELT keeps a tone's level but not its
// waveform: the peaks of a loud tone come back above full scale. Every mode therefore checks
// every packet it makes (see RetryStep).
// Complexity: LP 0 (see docs/codec.md); SP 10, since at 2, 4 and 6 the self-check no longer
// holds its 1000+3000 Hz test tone within 3 dB, and 10 costs 1.6 % of a core while recording;
// HQ and XQ 2, which keeps their speech within 0.008 STOI of complexity 10 and every test tone
// at its level, and brings recording from 2.9 % (HQ) and 4.0 % (XQ) of a core down to about 1.1 %.
// Recording and conversion code alike, so a recording is the file compressing its samples gives.
inline constexpr ModeSetup kLpSetup{8000, OPUS_BANDWIDTH_NARROWBAND, 11, 0x98, 0x00, 0, OPUS_APPLICATION_VOIP, true};
inline constexpr ModeSetup kSpSetup{8000, OPUS_BANDWIDTH_NARROWBAND, 24, 0x08, 0x80, 10, OPUS_APPLICATION_VOIP, true};
inline constexpr ModeSetup kWideSetup{16000, OPUS_BANDWIDTH_WIDEBAND, 24, 0x40, 0x80, 2, OPUS_APPLICATION_VOIP, true};

// The self-check of a checked mode. Every packet is decoded at once by a second decoder that
// has seen every packet before it, so it hears what a player will hear. When the decoded frame
// is more than kMaxRise times as strong as the input it lines up with, or clips where the input
// stays below kClipFreePeak, the frame is coded again from the encoder state before it with the
// next of kRetrySteps, until one stays at the input's level. When none does, the attempt that
// rose least is kept. Speech almost never trips the check (a few frames in ten thousand), so
// speech is coded as before.
struct RetryStep {
    int complexity;
    float noiseDb;  // white noise added to the frame, relative to the frame's level; kNoNoise for none
    float gain;     // the frame is coded at this gain (1: its own level)
};
inline constexpr float kNoNoise = -1000.0f;
// Lower complexities code most runaway frames well; a little noise flattens the nearly singular
// spectrum of a pure tone that the predictor over-fits; the last resorts code the frame 3 dB,
// then 6 dB down.
inline constexpr RetryStep kRetrySteps[] = {
    {2, kNoNoise, 1.0f}, {0, kNoNoise, 1.0f}, {10, -30.0f, 1.0f}, {2, -20.0f, 1.0f}, {0, -15.0f, 1.0f}, {2, kNoNoise, 0.7f}, {2, kNoNoise, 0.5f},
};
inline constexpr double kMaxRise = 2.0;         // decoded energy / input energy (+3 dB)
inline constexpr float kClipFreePeak = 0.9f;    // below this input peak a full-scale output sample is a fault
// Mean-square level (-40 dBFS) added to the input's before the comparison: in quiet passages the
// decoded frame is the codec's own low noise and may well be several dB above the input.
inline constexpr double kCheckFloor = 1e-4;

inline const ModeSetup& setupFor(Quality q) {
    switch (q) {
    case Quality::LP: return kLpSetup;
    case Quality::SP: return kSpSetup;
    case Quality::HQ:
    case Quality::XQ: return kWideSetup;
    }
    return kSpSetup;
}

inline constexpr uint8_t kPaddedFlag = 0x01;  // type-byte bit: the packet was a code-3 packet
inline constexpr size_t kMaxPacketBytes = VoiceCodec::MaxFrameBytes;

// Sets every encoder parameter the stream format depends on. Throws std::runtime_error when
// libopus refuses one of them.
void configureEncoder(OpusEncoder* enc, const ModeSetup& s);

// Turns one packet of the mode into a record. Throws std::logic_error when the packet does not
// have the mode's fixed size and TOC configuration: such a packet could not be rebuilt.
size_t packetToRecord(const ModeSetup& s, const uint8_t* packet, size_t packetBytes, uint8_t* record);

// Rebuilds the packet of a record of this mode. Returns its size, or 0 when the record is not
// a codec frame of this mode (wrong type bits or too short).
size_t recordToPacket(const ModeSetup& s, const uint8_t* record, size_t recordBytes, uint8_t* packet);

}  // namespace qbox::codec
