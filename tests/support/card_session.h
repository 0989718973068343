#pragma once
// A card image opened as a command opens it: a virtual reader (behind a recording reader), a
// scripted UI and a FlashCard, connected with recovery. Plus PC files for the card jobs.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cardfs/flash_card.h"
#include "support/fake_job_ui.h"
#include "support/recording_reader.h"

namespace qbox::test {

class CardSession {
public:
    explicit CardSession(std::filesystem::path image) : image_(std::move(image)) {}

    // A fresh reader, UI and card on the image (nothing connected yet).
    void reopen();
    // reopen(), then connect and finish any interrupted job; the calls so far are forgotten.
    FlashCard::ConnectResult mount();

    const std::filesystem::path& image() const { return image_; }
    VirtualReader& virtualReader() { return *virtual_; }
    RecordingReader& reader() { return *recording_; }
    FakeJobUi& ui() { return *ui_; }
    FlashCard& card() { return *card_; }
    const tFLASHGEOMETRY& g() const { return card_->Geometry; }
    // The raw image of a block, read through a reader of its own (nothing counted or logged).
    std::vector<uint8_t> rawBlock(uint32_t block) const;
    // The pending-job record on the card now.
    PendingJob cardRecord() const;

private:
    std::filesystem::path image_;
    std::unique_ptr<VirtualReader> virtual_;
    std::unique_ptr<RecordingReader> recording_;
    std::unique_ptr<FakeJobUi> ui_;
    std::unique_ptr<FlashCard> card_;
};

using Bytes = std::vector<uint8_t>;

Bytes readFileBytes(const std::filesystem::path& path);
void writeFileBytes(const std::filesystem::path& path, const Bytes& bytes);
// Bytes that differ from file to file (seed) and from offset to offset, none of them 0xFF.
Bytes patternBytes(size_t size, uint32_t seed);
// A voice file of the quality whose header already holds the name the card gives it (its file
// name without extension), so it reads back from the card byte for byte.
Bytes voiceFileNamed(const std::string& baseName, uint8_t qualityCode, size_t frameBytes, uint32_t seed);

}  // namespace qbox::test
