#pragma once
// Card playback over the connected card: the blocks of a folder entry and a block source that
// reads them through the card's block reader, refusing once the card is no longer connected.

#include <optional>

#include "audio/voice_stream.h"
#include "cardfs/flash_card.h"

namespace qbox {

class FlashCardBlocks : public CardBlockSource {
public:
    explicit FlashCardBlocks(FlashCard& card) : card_(card) {}
    int readFileBlock(uint32_t block, std::span<uint8_t> data) override;

private:
    FlashCard& card_;
};

// The layout of entry `index` (0-based) of card folder 1..4; nothing when its chain of blocks is
// incomplete or the entry does not exist.
std::optional<CardFileLayout> cardFileLayout(const FlashCard& card, int folder, size_t index);

}  // namespace qbox
