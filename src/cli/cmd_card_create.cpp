// qbox card create: a blank card image (every byte 0xFF), or one formatted for the recorder.

#include <cstdio>
#include <filesystem>
#include <optional>

#include "cmd_card_common.h"
#include "reader/nand_chip.h"
#include "reader/virtual_reader.h"

namespace qbox::cli {
namespace {

namespace fs = std::filesystem;

// Device codes of every chip in KnownNandChips, joined with ", ", for the unknown-code message.
std::string knownCodes() {
    std::string s;
    for (const auto& c : KnownNandChips) s += (s.empty() ? "" : ", ") + hexByte(c.deviceCode);
    return s;
}

class CardCreateCommand : public Command {
public:
    std::string_view name() const override { return "card create"; }
    std::string_view summary() const override { return "make a blank or formatted card image"; }
    std::string_view help() const override {
        return "Usage: qbox card create IMAGE --device CODE [--maker CODE] [--formatted] [--force]\n"
               "\n"
               "Makes a card image for the virtual card reader. Without --formatted the card is blank\n"
               "(every byte 0xFF), as a new card comes from the factory; with --formatted it holds an\n"
               "empty index as the recorder's format leaves it (model QTX-212, four empty folders).\n"
               "\n"
               "  --device CODE   the chip's device code (decimal or 0x..):\n"
               "                  0x73 16 MiB, 0x75 32 MiB, 0x76 64 MiB, 0x79 128 MiB (small pages),\n"
               "                  0xA1/0xF1 128 MiB, 0xAA/0xDA 256 MiB, 0xAC/0xDC/0xEC 512 MiB (large pages)\n"
               "  --maker CODE    the maker code of the flash ID (default 0xEC)\n"
               "  --formatted     write an empty index\n"
               "  --force         replace an existing file (refused while another program has that card\n"
               "                  open)\n"
               "\n"
               "Exit status: 0 created, 1 not created (the file exists, or it cannot be written), 2 a\n"
               "usage error.\n";
    }

    int run(Context& ctx, const std::vector<std::string>& args) override {
        std::string image;
        std::optional<unsigned long> device;
        unsigned long maker = 0xEC;
        bool formatted = false, force = false;
        // Options and the image may come in any order; --device and --maker take the next
        // argument, and a repeated option keeps its last value.
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a == "--device" || a == "--maker") {
                if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
                const unsigned long v = parseNumber(args[++i], a == "--device" ? "device code" : "maker code");
                // a.substr(2) drops the dashes: "--maker 300" is refused as "invalid maker code:
                // 300 (one byte)".
                if (v > 0xFF) throw UsageError{"invalid " + a.substr(2) + " code: " + args[i] + " (one byte)"};
                if (a == "--device")
                    device = v;
                else
                    maker = v;
            } else if (a == "--formatted") {
                formatted = true;
            } else if (a == "--force") {
                force = true;
            } else if (a.size() > 1 && a[0] == '-') {
                throw UsageError{"unknown option: " + a};
            } else if (image.empty()) {
                image = a;
            } else {
                throw UsageError{"more than one image given"};
            }
        }
        if (image.empty()) throw UsageError{"no image given"};
        if (!device) throw UsageError{"no --device given"};
        // The code is checked against the known chips before any file is looked at or made.
        if (!nandChipForDevice(uint8_t(*device)))
            throw UsageError{"unknown device code " + hexByte(uint32_t(*device)) + " (one of " + knownCodes() + ")"};

        std::error_code ec;
        // symlink_status counts a symlink as existing even when its target is missing.
        if (fs::exists(fs::symlink_status(image, ec)) && !force) {
            printError(image + " exists (use --force to replace it)");
            return ExitFailed;
        }
        // A card that another program has open is not replaced under it: that program would go on
        // writing into the old image and report files that are gone. Its lock is held here until
        // the new image is in place.
        std::optional<VirtualReader> old;
        // Opening the old image and initialising its reader is where another holder shows up as
        // CardInUseError; old lives until run returns, so its hold on the card lasts through the
        // rename.
        if (fs::exists(fs::symlink_status(image, ec))) {
            try {
                old.emplace(image);
                old->SSFDCInitialize(0);
            } catch (const CardInUseError& e) {
                printError(e.what());
                return ExitFailed;
            } catch (const std::exception&) {
                // Not a card image (or unreadable): nothing can have it open as a card.
            }
        }
        // Built beside the target and renamed into place: a failure never leaves half a card.
        const std::string building = image + ".new";
        try {
            // The image is made blank first, then formatted in place when asked; a failed format
            // removes the half-built file, and format prints its own message only when the index
            // write fails.
            VirtualReader::createBlankImage(building, uint8_t(maker), uint8_t(*device));
            if (formatted && !format(ctx, building)) {
                fs::remove(building, ec);
                return ExitFailed;
            }
            // rename replaces an existing image in one step, so the old one is never removed
            // before the new one is complete.
            fs::rename(building, image);
        } catch (const std::exception& e) {
            fs::remove(building, ec);
            printError(e.what());
            return ExitFailed;
        }
        // The lookup cannot come back empty: the same code passed the check before the image was
        // built.
        const auto chip = *nandChipForDevice(uint8_t(*device));
        std::printf("%s: %s card, device %s, maker %s, %u blocks of %u bytes\n", terminalText(image).c_str(),
                    formatted ? "formatted" : "blank", hexByte(uint32_t(*device)).c_str(), hexByte(uint32_t(maker)).c_str(),
                    chip.blockCount, chip.blockDataSize());
        return ExitOk;
    }

private:
    // The empty index a format leaves on a card without known bad blocks.
    static bool format(Context& ctx, const std::string& image) {
        // A session over the new image; the format writes through its reader and FlashCard.
        CardSession session(ctx, image);
        VirtualReader& reader = session.reader();
        FlashCard& card = session.card();
        // A zero low byte from initialising the reader is taken as failure, and nothing is
        // written.
        if ((reader.SSFDCInitialize(0) & 0xFF) == 0) return false;
        const uint32_t id = reader.SSFDCGetFlashID();
        // The flash ID carries the device code in its low byte and the maker code in the next:
        // 0xEC73 gives device 0x73, maker 0xEC.
        card.Geometry.DeviceCode = id & 0xFF;
        card.Geometry.MakerCode = (id >> 8) & 0xFF;
        if (!card.InitializeFlash(false)) return false;
        // A fresh FAT0Info with the model text and the defaults is the empty index; WriteIndexBack
        // puts it on the card.
        card.FAT0Info = tFAT0INFO{};
        card.FAT0Info.setModelText();
        card.SetDefaultFAT0Info(card.FAT0Info);
        if (!card.WriteIndexBack()) {
            printError(image + ": the index could not be written");
            return false;
        }
        return true;
    }
};
QBOX_REGISTER_COMMAND(CardCreateCommand);

}  // namespace
}  // namespace qbox::cli
