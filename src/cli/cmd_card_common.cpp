#include "cmd_card_common.h"

#include <cstdio>
#include <filesystem>

namespace qbox::cli {

CardSession::CardSession(Context& ctx, std::string image, bool assumeYes)
    : image_(std::move(image)), ui_(ctx, assumeYes) {
    reader_ = std::make_unique<VirtualReader>(image_);
    card_ = std::make_unique<FlashCard>(*reader_, ui_, ctx.catalogue.codePage());
}

std::optional<FlashCard::ConnectResult> CardSession::open(bool recover) {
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
    const auto result = recover ? card_->connectAndRecover() : card_->connect();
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

std::vector<int> parseFileNumbers(const std::vector<std::string>& args) {
    std::vector<int> numbers;
    for (const auto& a : args) {
        const unsigned long n = parseNumber(a, "file number");
        if (n == 0 || n > 999) throw UsageError{"invalid file number: " + a + " (files are numbered from 1)"};
        numbers.push_back(int(n));
    }
    return numbers;
}

std::optional<std::vector<int>> positionsInFolder(const std::vector<int>& numbers, int folder, size_t count) {
    std::vector<int> positions;
    for (int n : numbers) {
        if (size_t(n) > count) {
            printError(std::string("folder ") + char('A' + folder - 1) + " has no file " + std::to_string(n) + " (it holds " +
                       std::to_string(count) + ")");
            return std::nullopt;
        }
        positions.push_back(n - 1);
    }
    return positions;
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
