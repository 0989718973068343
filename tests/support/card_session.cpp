/*
 * Opens a card image the way a command does and offers raw reads that bypass the session's reader,
 * plus helpers that make PC-side files. reopen() or mount() must run before any accessor that
 * dereferences the reader, UI or card.
 */
#include "support/card_session.h"

#include <fstream>
#include <stdexcept>

#include "voice/voice_header.h"

namespace qbox::test {

void CardSession::reopen() {
    // The card refers to the recording reader and the UI, and the recording reader to the virtual
    // one, so each user is dropped before what it uses is replaced.
    card_.reset();
    recording_.reset();
    virtual_ = std::make_unique<VirtualReader>(image_);
    recording_ = std::make_unique<RecordingReader>(*virtual_);
    ui_ = std::make_unique<FakeJobUi>();
    card_ = std::make_unique<FlashCard>(*recording_, *ui_);
}

FlashCard::ConnectResult CardSession::mount() {
    reopen();
    const auto r = card_->connectAndRecover();
    // Logs and counts are cleared after recovery so a test sees only the calls it makes itself.
    recording_->calls.clear();
    recording_->headerRecords.clear();
    virtual_->resetCounts();
    return r;
}

std::vector<uint8_t> CardSession::rawBlock(uint32_t block) const {
    // Straight from the file: a second reader would wait for the session's reader to let go.
    const auto chip = nandChipForDevice(VirtualReader::readImageHeader(image_).deviceCode);
    if (!chip) throw std::runtime_error("no card");
    std::vector<uint8_t> raw(chip->rawBlockSize());
    std::ifstream in(image_, std::ios::binary);
    // Blocks follow the image header back to back, each rawBlockSize bytes long.
    in.seekg(std::streamoff(CardImageHeader::Size + uint64_t(block) * raw.size()));
    in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()));
    if (!in) throw std::runtime_error("block read failed");
    return raw;
}

PendingJob CardSession::cardRecord() const {
    const auto raw = rawBlock(0);
    const auto g = InitializeFlash(VirtualReader::readImageHeader(image_).deviceCode);
    // The record sits in the SpareSize bytes that follow the first PageSize bytes of block 0.
    return readPendingJob(*g, std::span(raw).subspan(g->PageSize, g->SpareSize));
}

Bytes readFileBytes(const std::filesystem::path& path) {
    // Opening at the end lets tellg give the file size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    Bytes bytes(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

void writeFileBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes patternBytes(size_t size, uint32_t seed) {
    Bytes b(size);
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& v : b) {
        // Taking the value mod 255 keeps each byte between 0 and 254.
        x = x * 1103515245u + 12345u;
        v = uint8_t((x >> 16) % 255);  // never 0xFF
    }
    return b;
}

Bytes voiceFileNamed(const std::string& baseName, uint8_t qualityCode, size_t frameBytes, uint32_t seed) {
    VoiceHeader h = blankVoiceHeader();
    h[header_offset::QualityCode] = qualityCode;
    MakeKestrelFileHeader(h, 16, 8000, 1, "/pc/" + baseName + ".ZKA", VoiceHeaderKind, "CP1252",
                          HeaderDateTime{2004, 12, 31, 13, 5, 9});
    Bytes file(h.begin(), h.end());
    const Bytes frames = patternBytes(frameBytes, seed);
    file.insert(file.end(), frames.begin(), frames.end());
    return file;
}

}  // namespace qbox::test
