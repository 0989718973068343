#pragma once
// FlashCard: the connected card and its mounted state (geometry, FAT0Info, bad-block list, the
// folder lists and the two card-state flags the status bar shows), and the operations that
// connect, read and mount it. The card jobs (allocation, write, read, delete and move, format,
// recovery) are further methods of the same object.
//
// Results keep the card routines' conventions: booleans, and for block reads -2 (not read), -1
// (read but not valid) or a count of 0 or more. The routine that detects a failure reports it
// through the JobUi at once (catalogue keys, icon, buttons) and returns failure; callers only
// stop. Exceptions from the reader are caught where the reader is called.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cardfs/fat0_info.h"
#include "cardfs/flash_file_info.h"
#include "cardfs/geometry.h"
#include "cardfs/pending_job.h"
#include "job_ui.h"
#include "reader/card_reader.h"

namespace qbox {

// Kinds of flash_blockreading.
inline constexpr int HeaderBlockKind = 0;
inline constexpr int ChainBlockKind = 1;
inline constexpr int FileBlockKind = 2;
// Results of flash_blockreading below 0.
inline constexpr int BlockNotRead = -2;
inline constexpr int BlockNotValid = -1;
// Pages of block 0 whose check bytes a header read verifies.
inline constexpr uint32_t HeaderCheckedLastPage = 8;
// The plain text of a card written for another recorder model.
inline constexpr std::string_view ModelMismatchText = "Voice-Recorder model doesn't match";

class FlashCard {
public:
    enum class ConnectResult {
        AlreadyConnected,  // the connection flag was on: nothing done
        ReaderNotReady,    // the reader did not initialise (and was closed again)
        NoCard,            // the reader has no card
        UnsupportedCard,   // a device code outside the geometry table: refused, card untouched
        ModelRefused,      // a card of another recorder model: refused, both flags off
        Unmounted,         // connected, but the mount failed (the format is the way forward)
        Mounted,           // connected and mounted
        Failed,            // the reader raised an exception: both flags off
    };

    // codePage: the catalogue's code page, for decoding 8-bit card names.
    FlashCard(CardReader& reader, JobUi& ui, std::string codePage = "CP1252");

    // --- Mounted state --------------------------------------------------------------------------
    tFLASHGEOMETRY Geometry;
    tFAT0INFO FAT0Info;
    std::vector<uint32_t> BadBlockList;  // room for BlockCount entries
    uint32_t BadBlockCount = 0;
    // Folders 1..4 (index 0 unused).
    std::array<std::vector<tFLASHFILEINFO>, 5> FlashFolderFiles;
    std::array<uint32_t, 5> FlashFolderFileCount{};
    // The status bar's "usb" (reader answered, card present) and "index" (card mounted) flags.
    bool LedUSBConnect = false;
    bool LedFlashIndex = false;

    // --- Connection -----------------------------------------------------------------------------
    // Initialise the reader, select its mode, read the flash ID, refuse a device code outside the
    // geometry table before touching the card, set the geometry and mount. Finishing an
    // interrupted job after a successful mount is the caller's next step.
    ConnectResult connect();
    // Teardown of the card state: empties the bad-block list, switches both flags off. FAT0Info
    // and the folder lists keep the last card's contents.
    void DisconnectUSB();
    // Reader notifications: an arrival connects when no device handle is open; a removal closes
    // the open handle and disconnects.
    ConnectResult deviceArrived();
    void deviceRemoved();

    // Geometry from Geometry.DeviceCode; false (geometry unchanged) for an unknown code. Without
    // keepBadBlocks the bad-block list is emptied.
    bool InitializeFlash(bool keepBadBlocks);

    // --- Reading and mounting -------------------------------------------------------------------
    // Reads one block and copies its data (BlockDataSize bytes) into `data`. Kind 0: header block
    // (marker and check bytes of pages 0..8), 1: chain-table block (signature and check bytes of
    // pages 0..TableLastPage) -> 0 or -1. Kind 2: file data block -> the last page's byte count
    // (0 unless it is a file's last block) with `next` the spare link. -2: not read.
    int flash_blockreading(int kind, uint32_t block, uint32_t& next, std::span<uint8_t> data);
    // Loads the header block and the chain table into `image`, repairing either from a copy.
    bool GetFlashHeaderInfo(tFAT0INFO& image);
    // Search the card from `firstBlock` for a valid copy of the header block (written to block 0)
    // or of the chain-table block (written to `targetBlock`, by default the block FAT0Info names).
    bool FindINDEXToLinear(uint32_t firstBlock);
    bool FindChainToLinear(uint32_t firstBlock);
    bool FindChainToLinear(uint32_t firstBlock, uint32_t targetBlock);
    // The whole mount: header, chain table, folder lists.
    bool GetFlashIndex();
    // Fills `count` records of folder 1..4 from its folder record and the files' first pages.
    bool GetFlashFolderFileInfo(int folder, std::vector<tFLASHFILEINFO>& list, uint32_t count);
    // The spare image of a file data block: the link to `next` (0: the file's last block, marked
    // 0xFAFE) in page 0, which erases `next` at once; and, unless lastPageBytes is -1, the byte
    // count of the file's last page in the last page's spare bytes.
    void GetFlashBlockNextChainInfo(uint32_t next, std::span<uint8_t> spareImage, int32_t lastPageBytes);
    // The pending-job record on the card (page 0's spare bytes of block 0); nothing when page 0
    // cannot be read.
    std::optional<PendingJob> readPendingJobRecord();

    // --- Index rendering and write-back ---------------------------------------------------------
    void SetFAT0InfoToBuffer(const tFAT0INFO& image, std::span<uint8_t> headerData, std::span<uint8_t> tableData) const;
    // Defaults for a freshly formatted card; the header settings stay when a header is mounted.
    void SetDefaultFAT0Info(tFAT0INFO& image);
    // Writes one block from its data and spare image (empty: 0xFF spares): 0 written, -1 not
    // written, -2 the reader failed.
    int WriteFlashBlock(uint32_t block, std::span<const uint8_t> data, std::span<const uint8_t> spareImage);
    // Block 0, chain table, header copy, chain-table copy, in this order; false (nothing more
    // written) when block 0 fails.
    bool WriteFATInfoToFlash(std::span<const uint8_t> headerData, std::span<const uint8_t> headerSpare,
                             std::span<const uint8_t> tableData, std::span<const uint8_t> tableSpare);
    // The index write-back every job ends with: FAT0Info rendered with fresh check bytes, which
    // clears the pending-job record unless `job` sets one. True when block 0 was written. Buffer
    // allocation failures are left to the caller (std::bad_alloc), which reports them its own way.
    bool WriteIndexBack(const std::optional<PendingJob>& job = std::nullopt);
    // Free blocks from the folder records (may be 0 or negative on a full card).
    int32_t GetFlashAvaliableBlockCount() const;

    // --- Texts ----------------------------------------------------------------------------------
    // The header's 8-byte model field as text, decoded for display.
    std::string GetRecorderModel(std::span<const uint8_t> modelField) const;
    std::string decodeName(std::string_view bytes) const;
    const std::string& codePage() const { return codePage_; }
    CardReader& reader() { return reader_; }
    JobUi& ui() { return ui_; }

private:
    bool findCopyLinear(uint32_t firstBlock, bool header, uint32_t targetBlock);
    // Why a header that verified cannot be used (fields out of range), or nothing.
    std::optional<std::string> findHeaderDamage(const tFAT0INFO& image, std::span<const uint8_t> headerData) const;
    void loadFolderRecords(tFAT0INFO& image, std::span<const uint8_t> headerData) const;
    void clearFolderLists();
    void reportIndexNotFound(const std::string& detail = {});

    CardReader& reader_;
    JobUi& ui_;
    std::string codePage_;
};

}  // namespace qbox
