// qbox card ls: a card folder's files with the columns of the card file list, and the sizes.

#include <algorithm>
#include <cstdio>

#include "cardfs/directory_text.h"
#include "cmd_card_common.h"

namespace qbox::cli {
namespace {

// Prints the folder's heading line with its count and total pages, and stops there if the folder
// is empty. Otherwise it prints a header row and one row per file.
void printFolder(FlashCard& card, int folder) {
    const auto& files = card.FlashFolderFiles[folder];
    uint64_t pages = 0;
    for (const auto& f : files) pages += f.PageCount;
    std::printf("%s\n", folderNodeText(folder, card.FlashFolderFileCount[folder], pages, card.Geometry.PageSize).c_str());
    if (files.empty()) return;

    std::vector<FileRow> rows;
    // Rows are numbered from 1, matching the numbers that get, mv, order and rm take.
    for (size_t i = 0; i < files.size(); ++i)
        rows.push_back(fileRow(int(i + 1), files[i], card.Geometry.PageSize, card.codePage().c_str()));
    // The caption and extension columns grow to the widest entry but never become narrower than
    // their headings.
    size_t captionWidth = textWidth("No/Filename"), extWidth = textWidth("Ext");
    for (const auto& r : rows) {
        captionWidth = std::max(captionWidth, textWidth(r.caption));
        extWidth = std::max(extWidth, textWidth(r.ext));
    }
    const auto line = [&](const std::string& caption, const std::string& ext, const std::string& mode,
                          const std::string& size, const std::string& recorded, const std::string& ep) {
        // The other columns are fixed: mode centred in 7, size right-aligned in 8, date centred in
        // 16, then E.P. unpadded.
        std::string text = padRight(caption, captionWidth) + "  " + padRight(ext, extWidth) + "  " + centre(mode, 7) + "  " +
                           padLeft(size, 8) + "  " + centre(recorded, 16) + "  " + ep;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        std::printf("%s\n", text.c_str());
    };
    line("No/Filename", "Ext", "RecMode", "Size", "Recorded", "E.P.");
    for (const auto& r : rows)
        line(terminalText(r.caption), terminalText(r.ext), r.recMode, r.size, r.recorded, r.eraseProtect);
}

class CardLsCommand : public Command {
public:
    std::string_view name() const override { return "card ls"; }
    std::string_view summary() const override { return "list the files of a card folder"; }
    std::string_view help() const override {
        return "Usage: qbox card ls IMAGE [A|B|C|D|--all]\n"
               "\n"
               "Mounts the card and lists the files of one folder (A when none is named) or of all\n"
               "four: the folder's count and size, then one row per file with its number and name,\n"
               "extension, recording mode, size, date and time recorded, and erase protection (P or\n"
               "N), then the card's totals. A card job that was cut short is named, with the command\n"
               "that finishes it (qbox card recover); the list shows the card as it is until then.\n"
               "\n"
               "Exit status: 0 listed, 1 the card cannot be mounted, 2 a usage error.\n";
    }

    // Parses the arguments. The first non-dash word is the image and the second is a folder
    // letter. "--all" selects folders 1 to 4. A folder word that comes after "--all" or after
    // another folder is a usage error.
    int run(Context& ctx, const std::vector<std::string>& args) override {
        std::string image;
        std::vector<int> folders;
        for (const auto& a : args) {
            if (a == "--all") {
                folders = {1, 2, 3, 4};
            } else if (a.size() > 1 && a[0] == '-') {
                throw UsageError{"unknown option: " + a};
            } else if (image.empty()) {
                image = a;
            } else if (folders.empty()) {
                folders = {parseFolder(a)};
            } else {
                throw UsageError{"one folder or --all"};
            }
        }
        if (image.empty()) throw UsageError{"no image given"};
        // With no folder named, folder A (1) is listed.
        if (folders.empty()) folders = {1};

        CardSession session(ctx, image);
        const auto result = session.open();
        // Comparing the optional with Mounted fails both when the session could not be opened and
        // when the card did not mount.
        if (result != FlashCard::ConnectResult::Mounted) return ExitFailed;
        FlashCard& card = session.card();
        std::printf("%s\n", terminalText(card.GetRecorderModel(card.FAT0Info.modelField())).c_str());
        // The notice about an unfinished job comes before the listing, which shows the card as it
        // is now.
        if (const auto job = card.readPendingJobRecord())
            std::fputs(pendingJobNotice(image, *job).c_str(), stdout);
        for (size_t i = 0; i < folders.size(); ++i) {
            if (i) std::printf("\n");
            printFolder(card, folders[i]);
        }
        uint32_t files = 0;
        uint64_t pages = 0;
        // The totals cover every folder, not only the ones listed.
        for (int f = 1; f <= DefaultFolderCount; ++f) {
            files += card.FlashFolderFileCount[f];
            for (const auto& file : card.FlashFolderFiles[f]) pages += file.PageCount;
        }
        std::printf("%s\n", totalsText(files, pages, card.Geometry.PageSize).c_str());
        return ExitOk;
    }
};
QBOX_REGISTER_COMMAND(CardLsCommand);

}  // namespace
}  // namespace qbox::cli
