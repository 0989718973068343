#pragma once
// What the `qbox card` commands share: a card image opened in a virtual reader of its own, the
// terminal's JobUi and the FlashCard on them; for the commands that run card jobs, the mount with
// recovery, the file numbers they take and the exit status they end with.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cardfs/flash_card.h"
#include "command.h"
#include "reader/virtual_reader.h"
#include "terminal_ui.h"

namespace qbox::cli {

class CardSession {
public:
    // assumeYes: questions are answered Yes (--yes).
    CardSession(Context& ctx, std::string image, bool assumeYes = false);
    // Checks that the image is a complete card image (printing why not) and connects, which
    // mounts the card and holds it for this program until the session ends (a card another
    // program holds is waited for a short while, then refused with a message naming it). Returns the connection's result, or nothing when the image is unusable.
    // With `recover`, a mounted card's interrupted job is finished first, as a connection does
    // (saying so on stderr).
    std::optional<FlashCard::ConnectResult> open(bool recover = false);
    // What a card job starts with: open(true); from then on Ctrl-C cancels the job. True when the
    // card is mounted, or, with `connectedIsEnough`, when it is at least connected (a card
    // without a usable index can still be formatted). A command that was given file numbers of
    // folder `numberedFolder` is refused (saying so) when the job finished first changed that
    // folder: the numbers the user saw may now name other files.
    bool openForJob(bool connectedIsEnough = false, int numberedFolder = 0);
    // The exit status of a card job that returned `ok`: 1 when it failed, was cancelled, a
    // question was not answered Yes or a failure was reported; also, for a job that changed the
    // card (`changedCard`), when the card's index does not hold what the job left in memory (a
    // write-back that did not reach the card); else 0.
    int finish(bool ok, bool changedCard = true);

    // The job the last open(true) found cut short and finished (empty record: none).
    const FlashCard::RecoveryReport& recovery() const { return recovery_; }
    const std::string& image() const { return image_; }
    VirtualReader& reader() { return *reader_; }
    TerminalUi& ui() { return ui_; }
    FlashCard& card() { return *card_; }

private:
    // True when the header block and the chain table on the card are FAT0Info as rendered, and no
    // pending-job record is left.
    bool indexOnCardMatches();

    std::string image_;
    FlashCard::RecoveryReport recovery_;
    TerminalUi ui_;
    std::unique_ptr<VirtualReader> reader_;
    std::unique_ptr<FlashCard> card_;
};

// For a card that holds the record of a job that was cut short: lines that say which job, what
// finishing it will do and which command finishes it (nothing for no job); ready for the terminal.
std::string pendingJobNotice(const std::string& image, const PendingJob& job);

// "B#3": file 3 of folder B.
std::string fileLabel(int folder, size_t number);
// File numbers (1-based) as given on the command line, each once; throws UsageError for one that
// is not a number of 1 or more. A number past the end of its folder is refused later, by
// positionsInFolder, however large.
std::vector<unsigned long> parseFileNumbers(const std::vector<std::string>& args);
// Positions (0-based) of 1-based file numbers that must all exist in a folder of `count` files;
// prints which does not and returns nothing.
std::optional<std::vector<int>> positionsInFolder(const std::vector<unsigned long>& numbers, int folder, size_t count);

// "0x73" for a code.
std::string hexByte(uint32_t value);
// Width of UTF-8 text in characters.
size_t textWidth(const std::string& utf8);
// Pads UTF-8 text to a width: left-aligned, right-aligned or centred.
std::string padRight(const std::string& s, size_t width);
std::string padLeft(const std::string& s, size_t width);
std::string centre(const std::string& s, size_t width);

}  // namespace qbox::cli
