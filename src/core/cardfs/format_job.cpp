// FlashCard: formatting the card for the recorder. The job is journalled with the format record,
// tests every data block from the fifth system block up with a write-and-read pattern (blocks
// that fail are listed as bad, good ones erased), then writes a fresh, empty index. A format cut
// short runs again at the next mount.

#include <algorithm>
#include <cstring>
#include <new>

#include "cardfs/directory_text.h"
#include "cardfs/flash_card.h"
#include "cardfs/job_text.h"

namespace qbox {

bool FlashCard::PreFlashFormat() {
    if (!LedUSBConnect) return false;
    FAT0Info.setModelText(RecorderModel);
    return FormatFlashMemory();
}

bool FlashCard::FormatFlashMemory() {
    if (!LedUSBConnect) return false;
    if (ui_.messageBox(Message::box("FM_Caption_title0", "FM_text_pen_errmsg7"), Icon::Warning, Buttons::YesNo) != IdYes) {
        ui_.messageBox(Message::box("FM_Caption_title5", "FM_text_pen_errmsg8"), Icon::Information, Buttons::Ok);
        return false;
    }
    // A damaged index is not written back even with the format's record: the format starts
    // from the layout of a fresh card instead.
    if (!LedFlashIndex || IndexDamage) SetDefaultFAT0Info(FAT0Info);
    IndexDamage.reset();
    WritePreFormatStatus();
    const bool formatted = StartFormatFlashMemory();
    if (!LedUSBConnect) return false;
    // Mount the new index, as the folder view's reload does.
    ui_.showStatus(Message::key("FM_Caption_text2"));
    ui_.pump();
    const bool mounted = GetFlashIndex();
    ui_.closeStatus();
    if (!mounted) DisconnectUSB();
    return formatted && mounted;
}

void FlashCard::WritePreFormatStatus() { indexWriteBack(PendingJob::format(), "FM_text_system_errmsg0"); }

bool FlashCard::StartFormatFlashMemory() {
    InitializeFlash(true);
    if (!FormatingFlashMemory(FAT0Info.fifthSystemBlock())) {
        ui_.messageBox(Message::box("FM_kind_errormsg1", "FM_text_pen_errmsg5"), Icon::Error, Buttons::Ok);
        LedFlashIndex = false;
        return false;
    }
    SetDefaultFAT0Info(FAT0Info);
    try {
        WriteIndexBack();
    } catch (const std::bad_alloc&) {
        ui_.messageBox(Message::box("FM_kind_errormsg0", "FM_text_system_errmsg0"), Icon::Error, Buttons::Ok);
        return false;
    }
    for (int f = 1; f <= DefaultFolderCount; ++f) {
        FlashFolderFiles[size_t(f)].clear();
        FlashFolderFileCount[size_t(f)] = 0;
    }
    LedFlashIndex = true;
    return true;
}

bool FlashCard::FormatingFlashMemory(uint32_t first) {
    const tFLASHGEOMETRY& g = Geometry;
    std::vector<uint8_t> pattern, readBack;
    try {
        pattern.resize(g.RawBlockSize);
        readBack.resize(g.RawBlockSize);
    } catch (const std::bad_alloc&) {
        ui_.messageBox(Message::box("FM_kind_errormsg0", "FM_text_pen_errmsg0"), Icon::Error, Buttons::Ok);
        return false;
    }
    // Even pages all 0xFF, odd pages all 0x00, spare bytes included.
    for (uint32_t p = 0; p < g.PagesPerBlock; ++p)
        std::fill_n(pattern.begin() + long(size_t(p) * g.rawPageSize()), g.rawPageSize(), p % 2 == 0 ? 0xFF : 0x00);

    const uint32_t tested = g.BlockCount - g.ReservedTail;
    const double totalKb = double(tested) * g.BlockDataSize / 1024;
    ProgressWindow& progress = ui_.progress();
    progress.setTitleAlert(true);
    progress.setTitle(Message::key("FM_Caption_title0"));
    progress.setDirectory("");
    progress.setFileNameMessage(Message::key("FM_Caption_text0"));
    progress.setFileCount("1 of 1 Recorder");
    progress.setCurrent(0);
    progress.setTotal(0);
    progress.setTotalWriteByte("Total  0 / " + formatThousands(totalKb, 2) + " Kbyte(s)");
    progress.show();
    progress.setCancelVisible(false);
    ui_.JobCancelled = false;

    int current = 0;
    bool readerFailed = false;
    for (uint32_t b = first; b <= g.reservedTailStart(); ++b) {
        const auto badEnd = BadBlockList.begin() + long(std::min<size_t>(BadBlockCount, BadBlockList.size()));
        if (std::find(BadBlockList.begin(), badEnd, b) == badEnd) {
            try {
                const bool written = reader_.SSFDCWriteBlockEx(pattern, b, 1) != 0;
                const bool read = reader_.SSFDCReadBlockEx(readBack, b, 1) != 0;
                if (!written || !read || std::memcmp(pattern.data(), readBack.data(), pattern.size()) != 0) {
                    if (BadBlockList.size() <= BadBlockCount) BadBlockList.resize(BadBlockCount + 1, 0);
                    BadBlockList[BadBlockCount++] = b;
                } else {
                    reader_.SSFDCEraseBlock(b, 1);
                }
            } catch (const std::exception&) {
                readerFailed = true;  // the job ends; the format record stays on the card
                break;
            }
        }
        const double doneKb = double(b + 1) * g.BlockDataSize / 1024;
        progress.setWriteByte(kbytesText(doneKb, totalKb));
        progress.setTotalWriteByte(kbytesText(doneKb, totalKb));
        current = percentOf(b, tested);
        progress.setCurrent(current);
        progress.setTotal(current);
        ui_.pump();
        if (ui_.JobCancelled) break;
    }
    progress.setTotal(current);
    progress.setTitleAlert(false);
    progress.setCancelVisible(true);
    progress.close();

    if (BadBlockCount > 126)
        ui_.messageBox(Message::box("FM_kind_errormsg1", "FM_text_pen_errmsg4"), Icon::Error, Buttons::Ok);
    if (readerFailed) return false;
    return !(BadBlockCount >= 127 || (BadBlockCount > 0 && BadBlockList[0] == 0));
}

}  // namespace qbox
