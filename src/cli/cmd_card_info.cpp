// qbox card info: a card image's geometry, model, system blocks, bad blocks, free space and
// pending-job record.

#include <cstdio>

#include "cardfs/directory_text.h"
#include "cmd_card_common.h"

namespace qbox::cli {
namespace {

// Prints one indented line with the label left-aligned in 15 columns. An empty label keeps the
// value aligned under the row above, which is how folders 2 to 4 are shown.
void row(const char* label, const std::string& value) { std::printf("  %-15s %s\n", label, value.c_str()); }

class CardInfoCommand : public Command {
public:
    std::string_view name() const override { return "card info"; }
    std::string_view summary() const override { return "show a card image's geometry, index and free space"; }
    std::string_view help() const override {
        return "Usage: qbox card info IMAGE\n"
               "\n"
               "Mounts the card as the program does (repairing a damaged header block or chain table\n"
               "from its copy) and shows its geometry, model, system blocks, bad blocks, folders,\n"
               "free space and the record of a card job that was cut short, with what finishing it does\n"
               "and the command that finishes it (qbox card recover).\n"
               "\n"
               "Exit status: 0 shown, 1 the card cannot be mounted (what is known is still shown), 2 a\n"
               "usage error.\n";
    }

    // Takes exactly one argument, the image; a dash-prefixed word is refused.
    int run(Context& ctx, const std::vector<std::string>& args) override {
        if (args.size() != 1) throw UsageError{args.empty() ? "no image given" : "one image only"};
        if (args[0].size() > 1 && args[0][0] == '-') throw UsageError{"unknown option: " + args[0]};
        CardSession session(ctx, args[0]);
        // An empty result means the session could not be opened at all, so nothing about the card
        // is printed.
        const auto result = session.open();
        if (!result) return ExitFailed;
        FlashCard& card = session.card();
        const tFLASHGEOMETRY& g = card.Geometry;
        std::printf("%s:\n", terminalText(session.image()).c_str());
        // The ID as the reader reports it: a card of an unsupported type has no geometry to tell it.
        uint32_t id = 0;
        // A failing ID read is ignored, and id then stays 0.
        try {
            id = session.reader().SSFDCGetFlashID();
        } catch (const std::exception&) {
        }
        // The maker comes from bits 8 to 15 and the device from bits 0 to 7. For example, id
        // 0x1234 gives maker 0x12 and device 0x34.
        row("flash ID", "maker " + hexByte((id >> 8) & 0xFF) + ", device " + hexByte(id & 0xFF));
        // An unsupported card stops after the ID line, because no geometry describes it.
        if (*result == FlashCard::ConnectResult::UnsupportedCard) return ExitFailed;
        row("capacity", capacityText(g));
        row("geometry", std::to_string(g.BlockCount) + " blocks of " + std::to_string(g.PagesPerBlock) + " pages of " +
                            std::to_string(g.PageSize) + " + " + std::to_string(g.SpareSize) + " bytes");
        row("chain table", "pages 0.." + std::to_string(g.TableLastPage) + " of its block");
        row("reserved tail", "blocks " + std::to_string(g.reservedTailStart()) + ".." + std::to_string(g.BlockCount - 1));
        // The pending-job record is read before the mount check, so it is shown even when the
        // index cannot be mounted.
        const auto job = card.readPendingJobRecord();
        if (job) row("pending job", job->describe());
        // Every result other than Mounted ends here with ExitFailed, after the geometry that is
        // already known has been shown.
        if (*result != FlashCard::ConnectResult::Mounted) {
            row("index", "not mounted");
            return ExitFailed;
        }

        const tFAT0INFO& f = card.FAT0Info;
        row("model", terminalText(card.GetRecorderModel(f.modelField())));
        row("system blocks", "header 0, chain table " + std::to_string(f.chainBlock()) + ", header copy " +
                                 std::to_string(f.headerCopyBlock()) + ", chain-table copy " +
                                 std::to_string(f.chainCopyBlock()) + ", further " + std::to_string(f.systemBlock(4)) +
                                 " and " + std::to_string(f.fifthSystemBlock()));
        std::string bad = std::to_string(card.BadBlockCount);
        // The first separator is ": " and later ones are ", ". For example, bad blocks 17 and 40
        // give "2: 17, 40".
        for (uint32_t i = 0; i < card.BadBlockCount; ++i) bad += (i ? ", " : ": ") + std::to_string(card.BadBlockList[i]);
        row("bad blocks", bad);
        uint32_t files = 0;
        uint64_t pages = 0;
        // Folders are indexed from 1. Only the first row carries the "folders" label.
        for (int folder = 1; folder <= DefaultFolderCount; ++folder) {
            uint64_t folderPages = 0;
            for (const auto& file : card.FlashFolderFiles[folder]) folderPages += file.PageCount;
            row(folder == 1 ? "folders" : "",
                folderNodeText(folder, card.FlashFolderFileCount[folder], folderPages, g.PageSize) + "  (" +
                    std::to_string(f.folderBlockTotal(folder)) + " blocks)");
            files += card.FlashFolderFileCount[folder];
            pages += folderPages;
        }
        row("files", totalsText(files, pages, g.PageSize));
        const int32_t freeBlocks = card.GetFlashAvaliableBlockCount();
        // Free space in Kbytes is computed as in card format, followed by the gauge percentage
        // worked out from the geometry, the index and the bad-block count.
        row("free space", std::to_string(freeBlocks) + " blocks (" +
                              formatThousands(double(freeBlocks) * g.BlockDataSize / 1024, 0) + " Kbyte(s)), " +
                              std::to_string(memoryGaugePercent(g, f, card.BadBlockCount)) + "% used");
        // The notice about the unfinished job comes after the table.
        if (job) std::fputs(pendingJobNotice(session.image(), *job).c_str(), stdout);
        return ExitOk;
    }
};
QBOX_REGISTER_COMMAND(CardInfoCommand);

}  // namespace
}  // namespace qbox::cli
