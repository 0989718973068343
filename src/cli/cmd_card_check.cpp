// qbox card check: the consistency checker over a card image.

#include <cstdio>
#include <filesystem>

#include "cardfs/card_check.h"
#include "cmd_card_common.h"

namespace qbox::cli {
namespace {

class CardCheckCommand : public Command {
public:
    std::string_view name() const override { return "card check"; }
    std::string_view summary() const override { return "check a card image's file system for damage"; }
    std::string_view help() const override {
        return "Usage: qbox card check IMAGE\n"
               "\n"
               "Verifies the card from the card alone, without writing to it: markers and check bytes\n"
               "of the header block, the chain table and their copies (which must equal the\n"
               "originals); the header's fields; that every file's chain has the blocks its page\n"
               "count needs, ends in 0xFAFE and matches the spare links and the last page's byte\n"
               "count; that no block belongs to two files or to a file while marked free, bad or\n"
               "system; that no chained block lies outside a file; the folders' block totals; and the\n"
               "record of a card job that was cut short. One line per finding.\n"
               "\n"
               "Exit status: 0 no findings, 1 findings (or the image cannot be read), 2 a usage error.\n";
    }

    // Takes exactly one argument; a bare "-" passes as an image name, since only longer arguments
    // starting with '-' are options. The file test and the header read come before checkCardImage,
    // so an image that is missing or is not a card image ends with one error line and exit 1, not
    // with findings.
    int run(Context&, const std::vector<std::string>& args) override {
        if (args.size() != 1) throw UsageError{args.empty() ? "no image given" : "one image only"};
        const std::string& image = args[0];
        if (image.size() > 1 && image[0] == '-') throw UsageError{"unknown option: " + image};
        std::error_code ec;
        if (!std::filesystem::is_regular_file(image, ec)) {
            printError(image + ": no such card image");
            return ExitFailed;
        }
        try {
            // Called only for what it throws: a ReaderError means the file is not a usable card
            // image, and its text is the message shown.
            VirtualReader::readImageHeader(image);
        } catch (const ReaderError& e) {
            printError(e.what());
            return ExitFailed;
        }
        const auto findings = checkCardImage(image);
        const std::string shown = terminalText(image);
        // Both the image name and each finding pass through terminalText before printing, one line
        // per finding, each prefixed by the image.
        for (const auto& f : findings) std::printf("%s: %s\n", shown.c_str(), terminalText(f.text).c_str());
        if (findings.empty()) std::printf("%s: no findings\n", shown.c_str());
        // Any finding gives exit 1, the same status as an image that cannot be read.
        return findings.empty() ? ExitOk : ExitFailed;
    }
};
QBOX_REGISTER_COMMAND(CardCheckCommand);

}  // namespace
}  // namespace qbox::cli
