/*
 * Opens a card image for the card commands and turns their outcome into an exit status; also holds
 * helpers for file numbers and column text. A CardSession owns a VirtualReader on the image and a
 * FlashCard built on that reader and the session's TerminalUi. open checks the file, reads its
 * header and connects; when asked, it also finishes a cut-short job, recording it in recovery_.
 * openForJob adds the folder-number guard and Ctrl-C handling, and finish combines the UI's
 * outcome with a read-back of the index.
 */
#include "cmd_card_common.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace qbox::cli {

CardSession::CardSession(Context& ctx, std::string image, bool assumeYes)
    : image_(std::move(image)), ui_(ctx, assumeYes) {
    // The reader must exist first: the FlashCard is built on *reader_ and ui_, and takes the
    // catalogue's code page.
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
    // Another holder of the card is learned only through connect, so cardInUse is checked after
    // it; a held card ends the open whatever result came back.
    auto result = card_->connect();
    if (const auto& inUse = reader_->cardInUse()) {
        // Another program (the application or another qbox) has the card open; nothing was touched.
        printError(std::string(inUse->what()) + "; try again once it has finished");
        return std::nullopt;
    }
    if (recover && result == FlashCard::ConnectResult::Mounted) {
        // What FlashCard::connectAndRecover does, with a word about the job being finished.
        if (const auto job = card_->readPendingJobRecord(); job && !job->empty())
            printError(image_ + ": finishing a card job that was cut short: " + job->describe());
        card_->CheckFlashRemainJob(&recovery_);
        // Once the job is finished, a card with no usable index turns Mounted into Unmounted if it
        // is still connected, or into Failed otherwise, which the switch below reports as
        // unreadable.
        if (!card_->LedFlashIndex)
            result = card_->LedUSBConnect ? FlashCard::ConnectResult::Unmounted : FlashCard::ConnectResult::Failed;
    }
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

bool CardSession::openForJob(bool connectedIsEnough, int numberedFolder) {
    if (!open(true)) return false;
    // The check is against the job that open(true) just finished; numberedFolder 2, for example,
    // is named as folder B.
    if (numberedFolder != 0 && recovery_.changedFolder(numberedFolder)) {
        const std::string letter(1, char('A' + numberedFolder - 1));
        printError(image_ + ": the job that was finished first changed folder " + letter +
                   ", so its file numbers may now name other files; nothing else was done. List again (qbox card ls " +
                   image_ + " " + letter + ") and repeat the command with the numbers shown.");
        return false;
    }
    // Clears the UI's outcome before the job itself runs, so finish judges only what is reported
    // from here on.
    ui_.resetOutcome();
    TerminalUi::catchInterrupts();
    return card_->LedFlashIndex || (connectedIsEnough && card_->LedUSBConnect);
}

int CardSession::finish(bool ok, bool changedCard) {
    if (ui_.cancelled()) printError(image_ + ": cancelled");
    // Every failure signal from the UI counts; the index is read back only once all of them are
    // clear.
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
    // Three buffers of one block's data size: header and table are rendered from FAT0Info, and
    // onCard is reused for each block read back. A nonzero read status or any differing byte means
    // no match.
    std::vector<uint8_t> header(g.BlockDataSize), table(g.BlockDataSize), onCard(g.BlockDataSize);
    card.SetFAT0InfoToBuffer(card.FAT0Info, header, table);
    uint32_t next = 0;
    if (card.flash_blockreading(HeaderBlockKind, 0, next, onCard) != 0 || onCard != header) return false;
    if (card.flash_blockreading(ChainBlockKind, card.FAT0Info.chainBlock(), next, onCard) != 0 || onCard != table)
        return false;
    const auto job = card.readPendingJobRecord();
    // A pending-job record that cannot be read also counts as no match.
    return job && job->empty();
}

std::string pendingJobNotice(const std::string& image, const PendingJob& job) {
    if (job.empty()) return {};
    // The folder is clamped to 1..4 so that a damaged record still names A to D: folder 0 gives A,
    // folder 9 gives D.
    const std::string letter(1, char('A' + std::clamp(job.folder(), 1, 4) - 1));
    std::string effect;
    switch (job.kind()) {
        case PendingJob::Kind::Write:
            effect = "the file that was being written is added to folder " + letter + " as far as it reached the card";
            break;
        case PendingJob::Kind::Delete:
            effect = "file " + std::to_string(job.number) + " of folder " + letter +
                     " is deleted and the files after it get lower numbers";
            break;
        case PendingJob::Kind::DeleteAll: effect = "every file of folder " + letter + " is deleted"; break;
        case PendingJob::Kind::Format: effect = "the format runs again and every file on the card is erased"; break;
        case PendingJob::Kind::None: return {};
        case PendingJob::Kind::Unknown:
            // A kind this program cannot finish gets one line without the recover hint; None gives
            // nothing, like an empty record.
            return "A card job was cut short (" + job.describe() + "), of a kind this program cannot finish.\n";
    }
    return "A card job was cut short: " + job.describe() + ". This shows the card as it is now.\n" +
           "'qbox card recover " + terminalText(image) + "' finishes the job (" + effect +
           "); so does any command that changes or copies files.\n";
}

std::string fileLabel(int folder, size_t number) {
    return std::string(1, char('A' + folder - 1)) + "#" + std::to_string(number);
}

std::vector<unsigned long> parseFileNumbers(const std::vector<std::string>& args) {
    std::vector<unsigned long> numbers;
    for (const auto& a : args) {
        const unsigned long n = parseNumber(a, "file number");
        if (n == 0) throw UsageError{"invalid file number: " + a + " (files are numbered from 1)"};
        // Duplicates are dropped and first order is kept: "3 1 3" gives {3, 1}.
        if (std::find(numbers.begin(), numbers.end(), n) == numbers.end()) numbers.push_back(n);
    }
    return numbers;
}

std::optional<std::vector<int>> positionsInFolder(const std::vector<unsigned long>& numbers, int folder, size_t count) {
    std::vector<int> positions;
    for (unsigned long n : numbers) {
        // Stops at the first number past the folder's end: in a folder of 4 files, number 1 maps
        // to position 0 and 5 is refused.
        if (n > count) {
            printError(std::string("folder ") + char('A' + folder - 1) + " has no file " + std::to_string(n) + " (it holds " +
                       std::to_string(count) + ")");
            return std::nullopt;
        }
        positions.push_back(int(n - 1));
    }
    return positions;
}

std::string hexByte(uint32_t value) {
    char buf[16];
    // At least two hex digits: 7 gives "0x07" and 0x123 gives "0x123"; 16 bytes fit the longest,
    // "0xFFFFFFFF".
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
    // An odd remainder goes to the right: width 6 for text of width 3 gives one space on the left
    // and two on the right.
    return std::string(left, ' ') + s + std::string(width - w - left, ' ');
}

}  // namespace qbox::cli
