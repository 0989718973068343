#include "cmd_card_common.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace qbox::cli {

CardSession::CardSession(Context& ctx, std::string image, bool assumeYes)
    : image_(std::move(image)), ui_(ctx, assumeYes) {
    reader_ = std::make_unique<VirtualReader>(image_);
    card_ = std::make_unique<FlashCard>(*reader_, ui_, ctx.catalogue.codePage());
}

std::optional<FlashCard::ConnectResult> CardSession::open() {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(image_, ec)) {
        printError(image_ + ": no such card image");
        return std::nullopt;
    }
    try {
        VirtualReader::readImageHeader(image_);
    } catch (const ReaderError& e) {
        printError(e.what());
        return std::nullopt;
    }
    const auto result = card_->connect();
    switch (result) {
        case FlashCard::ConnectResult::NoCard:
            printError(image_ + ": the image is shorter than its card (truncated?)");
            return std::nullopt;
        case FlashCard::ConnectResult::ReaderNotReady:
        case FlashCard::ConnectResult::Failed:
            printError(image_ + ": the card could not be read");
            return std::nullopt;
        default: return result;
    }
}

bool CardSession::openForJob(bool connectedIsEnough) {
    const auto result = open();
    if (!result) return false;
    FlashCard& card = *card_;
    if (*result == FlashCard::ConnectResult::Mounted) {
        // As a connection does: a job that was cut short is finished before anything else.
        if (const auto job = card.readPendingJobRecord(); job && !job->empty())
            printError(image_ + ": finishing a card job that was cut short: " + job->describe());
        card.CheckFlashRemainJob();
    }
    ui_.resetOutcome();
    TerminalUi::catchInterrupts();
    return card.LedFlashIndex || (connectedIsEnough && card.LedUSBConnect);
}

int CardSession::finish(bool ok, bool changedCard) {
    if (ui_.cancelled()) printError(image_ + ": cancelled");
    if (!ok || ui_.reportedFailure() || !ui_.declinedQuestions().empty() || ui_.cancelled()) return ExitFailed;
    if (changedCard && !indexOnCardMatches()) {
        printError(image_ + ": the card's index could not be written; the card may not show the change");
        return ExitFailed;
    }
    return ExitOk;
}

bool CardSession::indexOnCardMatches() {
    FlashCard& card = *card_;
    if (!card.LedUSBConnect || !card.LedFlashIndex) return false;
    const tFLASHGEOMETRY& g = card.Geometry;
    std::vector<uint8_t> header(g.BlockDataSize), table(g.BlockDataSize), onCard(g.BlockDataSize);
    card.SetFAT0InfoToBuffer(card.FAT0Info, header, table);
    uint32_t next = 0;
    if (card.flash_blockreading(HeaderBlockKind, 0, next, onCard) != 0 || onCard != header) return false;
    if (card.flash_blockreading(ChainBlockKind, card.FAT0Info.chainBlock(), next, onCard) != 0 || onCard != table)
        return false;
    const auto job = card.readPendingJobRecord();
    return job && job->empty();
}

std::string fileLabel(int folder, size_t number) {
    return std::string(1, char('A' + folder - 1)) + "#" + std::to_string(number);
}

std::vector<int> parseFileNumbers(std::span<const std::string> args) {
    std::vector<int> numbers;
    for (const auto& a : args) {
        const unsigned long n = parseNumber(a, "file number");
        if (n == 0) throw UsageError{"file numbers start at 1: " + a};
        if (n > 9999) throw UsageError{"invalid file number: " + a};  // a folder holds at most 99
        const int number = int(n);
        if (std::find(numbers.begin(), numbers.end(), number) == numbers.end()) numbers.push_back(number);
    }
    return numbers;
}

bool fileNumbersExist(const FlashCard& card, int folder, std::span<const int> numbers) {
    const size_t count = card.FlashFolderFiles[size_t(folder)].size();
    for (int n : numbers) {
        if (n >= 1 && size_t(n) <= count) continue;
        printError("there is no file " + fileLabel(folder, size_t(n)) + " (folder " + char('A' + folder - 1) +
                   " holds " + std::to_string(count) + " file(s))");
        return false;
    }
    return true;
}

std::string hexByte(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02X", value);
    return buf;
}

size_t textWidth(const std::string& utf8) {
    size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string padRight(const std::string& s, size_t width) {
    const size_t w = textWidth(s);
    return w >= width ? s : s + std::string(width - w, ' ');
}

std::string padLeft(const std::string& s, size_t width) {
    const size_t w = textWidth(s);
    return w >= width ? s : std::string(width - w, ' ') + s;
}

std::string centre(const std::string& s, size_t width) {
    const size_t w = textWidth(s);
    if (w >= width) return s;
    const size_t left = (width - w) / 2;
    return std::string(left, ' ') + s + std::string(width - w - left, ' ');
}

}  // namespace qbox::cli
