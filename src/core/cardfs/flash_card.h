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
#include <utility>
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
    // Set when the mounted index is unsafe to write back (system blocks that coincide, are not
    // marked as system blocks or lie in a file's chain; a folder count other than four): the card
    // is mounted for listing and copying to the PC only, no job but the format changes it, and
    // nothing at all is written at the mount. Says what is wrong.
    std::optional<std::string> IndexDamage;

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
    // Chain table, block 0, chain-table copy, header copy, in this order; false (nothing after it
    // written) when the chain table or block 0 fails. A copy that fails is reported (the card
    // needs attention) and the result stays true: the index itself is on the card.
    bool WriteFATInfoToFlash(std::span<const uint8_t> headerData, std::span<const uint8_t> headerSpare,
                             std::span<const uint8_t> tableData, std::span<const uint8_t> tableSpare);
    // The index write-back every job ends with: FAT0Info rendered with fresh check bytes, which
    // clears the pending-job record unless `job` sets one. True when block 0 was written. Buffer
    // allocation failures are left to the caller (std::bad_alloc), which reports them its own way.
    bool WriteIndexBack(const std::optional<PendingJob>& job = std::nullopt);
    // Free blocks: exactly the blocks allocation can hand out (chain entry free, not a known bad
    // block, above the fifth system block, not past the lowest block of the reserved tail).
    int32_t GetFlashAvaliableBlockCount() const;

    // --- Texts ----------------------------------------------------------------------------------
    // The header's 8-byte model field as text, decoded for display.
    std::string GetRecorderModel(std::span<const uint8_t> modelField) const;
    std::string decodeName(std::string_view bytes) const;
    const std::string& codePage() const { return codePage_; }
    CardReader& reader() { return reader_; }
    JobUi& ui() { return ui_; }

    // === Card jobs ===================================================================================
    // Allocation, write-back helpers, write, read, delete/reorder/move, format and recovery. Their
    // code lives in allocation.cpp, write_job.cpp, read_job.cpp, delete_move.cpp, format_job.cpp and
    // recovery.cpp.

    // --- Allocation and bad blocks (allocation.cpp) ---------------------------------------------
    // The lowest writable block at or above `start` (chain entry free, not a known bad block, not
    // excluded), never above the lowest block of the reserved tail; 0 when there is none.
    uint32_t GetFlashWriteableBlock(const tFAT0INFO& image, uint32_t start, std::span<const uint32_t> exclusions) const;
    // Records `block` as bad in the image and the bad-block list and writes the index back. While
    // a file is being written the write's pending-job record is written with it, so a cut after a
    // retirement is still finished at the next mount.
    void AddFlashBadBlock(tFAT0INFO& image, uint32_t block);
    // Appends a file entry to folder record `folder`, links its blocks in the chain table and writes
    // the index back (which clears the pending-job record). True when block 0 was written.
    bool WriteIndexModify(int folder, uint32_t blockCount, uint32_t lastPages, std::span<const uint32_t> blocks);
    // The blocks of folder entry `index` as the chain table links them, at most the number its page
    // count needs. Stops early at a value that is not a link into the card, or at a block seen
    // before, so it ends on any card.
    std::vector<uint32_t> fileChain(int folder, size_t index) const;
    // The same for an image other than FAT0Info.
    static std::vector<uint32_t> fileChainIn(const tFLASHGEOMETRY& g, const tFAT0INFO& image, int folder, size_t index);

    // --- Writing PC files to the card (write_job.cpp) --------------------------------------------
    // The batch: space check, then each file in turn (at most 500), with the progress window.
    bool WriteFlashFileList(int folder, std::span<const std::string> paths);
    // One file; false stops the batch (the failure was reported).
    bool WriteFlashFile(const std::string& path, int folder, uint64_t before, uint64_t total);
    // Chooses the new file's first block, erases it and writes the pending-job record; 0 when no
    // block is free or block 0 could not be written.
    uint32_t WriteFlashPreProcess(int folder, uint8_t qualityCode, std::span<const uint32_t> exclusions);

    // --- Reading card files to the PC (read_job.cpp) ---------------------------------------------
    // Copies the files at `positions` (0-based) of a folder into `destination`, from the last
    // position to the first; false when the batch stopped.
    bool UploadFlashFileList(int folder, std::span<const int> positions, const std::string& destination);
    // One file (number 1-based); false stops the batch.
    bool UploadFlashFile(int folder, int number, uint64_t before, uint64_t total, const std::string& destination);
    // The PC name a card file gets in `destination` (made safe: it never leaves the folder).
    std::string pcFileName(const tFLASHFILEINFO& info) const;
    // The block numbers of the file being read or played, in chain order.
    std::vector<uint32_t> CardBlockList;

    // --- Deleting, reordering and moving (delete_move.cpp) ---------------------------------------
    // The delete command on the files at `positions` (0-based) of a folder: asks first, skips
    // protected files with their message. False when the question was not answered Yes.
    bool DeleteFlashFile(int folder, std::span<const int> positions);
    // Writes the deletion's record with the unchanged index; false (reported) when block 0 could
    // not be written.
    bool WritePreDeleteStatus(int folder, int number);
    // Removes file `number` (1-based) from the image and the folder list and writes the index back;
    // false when Cancel was pressed while it ran (the deletion itself is complete), or when the
    // write-back failed (reported; image and list stay as the card's header has them, and the
    // record on the card lets the next mount finish the deletion). `keepRecord` is written with
    // the index instead of clearing the record (a deletion of several files).
    bool DeletingFlashFile(tFAT0INFO& image, int folder, int number,
                           const std::optional<PendingJob>& keepRecord = std::nullopt);
    // One place up or down (position 0-based); false when there is nothing to do. The reorders
    // and the move report a write-back that fails and leave image and lists unchanged.
    bool UpFlashFile(int folder, int position);
    bool DownFlashFile(int folder, int position);
    void UpFlashFileIndex(tFAT0INFO& image, int folder, int source, int target);
    void DownFlashFileIndex(tFAT0INFO& image, int folder, int source, int target);
    // Moves entry `sourcePosition` of `sourceFolder` to `targetPosition` of `targetFolder`.
    void flash_indexmove(tFAT0INFO& image, int sourceFolder, int targetPosition, int sourcePosition, int targetFolder);
    // Moves the files at `positions` of a folder to the end of another folder, keeping their order
    // (what dropping them on the other folder does). False when the target filled up on the way.
    bool MoveFlashFilesToFolder(int sourceFolder, std::span<const int> positions, int targetFolder);

    // --- Formatting (format_job.cpp) --------------------------------------------------------------
    // The format command: model text, question, journal, test, new index, reload. True when the
    // card was formatted and mounts.
    bool PreFlashFormat();
    bool FormatFlashMemory();
    void WritePreFormatStatus();
    // The format proper, also run by the recovery: block test, then the new empty index.
    bool StartFormatFlashMemory();
    // The block test from `first` to the lowest block of the reserved tail; false when the card has
    // too many bad blocks or its header block is bad.
    bool FormatingFlashMemory(uint32_t first);

    // --- Recovery of interrupted jobs (recovery.cpp) ----------------------------------------------
    // What a recovery found on the card: the record of the job it took on (empty when no job was
    // waiting). A caller that holds file numbers from before asks whether they still hold.
    struct RecoveryReport {
        PendingJob job;
        // Recordings that no folder listed while the chain table still held them whole, listed
        // again at the end of a folder: (folder 1..4, file number).
        std::vector<std::pair<int, uint32_t>> relisted;
        // The index the mount meant to write back (recordings listed again, blocks freed or marked
        // bad) did not reach the card: it is as it was, and so is memory.
        bool indexNotWritten = false;
        bool tookJob() const { return !job.empty() && job.kind() != PendingJob::Kind::Unknown; }
        // True when finishing the job added, removed or renumbered files of `folder` (1..4).
        bool changedFolder(int folder) const {
            return tookJob() && (job.kind() == PendingJob::Kind::Format || job.folder() == folder);
        }
    };
    // Reads the pending-job record and finishes the job, mounts again and brings the copies of the
    // header and chain-table blocks in line with the originals. False when the card had to be
    // disconnected. `report`, when given, tells which job was taken on.
    bool CheckFlashRemainJob(RecoveryReport* report = nullptr);
    // Walks an interrupted write's chain from `first`, marks its real last block and reports the
    // file's blocks; false when no file is to be added.
    bool GetEndOfBlockAndFix(uint32_t first, uint32_t& blockCount, uint8_t qualityCode, std::vector<uint32_t>& blocks,
                             uint32_t& lastPages);
    // What every command and connection does: connect, and when mounted, finish an interrupted job.
    ConnectResult connectAndRecover(RecoveryReport* report = nullptr);

private:
    // The pending-job record of the write in progress, which a bad-block retirement writes again.
    std::optional<PendingJob> activeWriteRecord_;
    // Writes the index where a block on the card differs from it: the copies of the header and
    // chain-table blocks first, then the originals (torn tails, bad-block marks made to agree,
    // recordings no folder lists listed again). Recordings listed again go into `report`.
    void syncSystemBlockCopies(RecoveryReport* report = nullptr);
    // Appends to FAT0Info, in memory, every recording that no folder lists while the chain table
    // holds its chain whole (from a block that starts with a file header and no chain links to,
    // to the end mark): what a torn write of block 0 leaves when it cannot be undone from the
    // header copy. Its folder is the one the header copy (read before anything is written) lists
    // it in or was writing it into, else the first with room. Returns (folder, number) of each.
    // Recordings that could not be listed (every folder full) are marked in `keep`, which the
    // reclaim then leaves chained.
    std::vector<std::pair<int, uint32_t>> relistUnlistedRecordings(std::vector<bool>& keep);
    // Writes block 0 as read (`block0`, raw, pending-job record included) to the header copy when
    // the copy differs.
    void syncHeaderCopy(std::span<const uint8_t> block0);
    // Marks a block bad in both the bad-block list and the chain table when a cut left it marked
    // in only one of them (in memory; syncSystemBlockCopies writes it).
    void reconcileBadBlocks();
    // Frees every block the chain table links (or marks as a file's end) that no file's chain
    // reaches: what a torn table write can leave behind. In memory; syncSystemBlockCopies writes
    // it. Only without a pending job, whose blocks the table may not link yet. Blocks marked in
    // `keep` stay as they are.
    void reclaimOrphanedBlocks(const std::vector<bool>& keep);
    // The index write-back; reports a buffer that cannot be had with `captionKey`/`textKey`.
    bool indexWriteBack(const std::optional<PendingJob>& job, const char* textKey);
    void reportDamage(const std::string& what);
    // Points the spare link of a written block at `next` (a retired block's replacement).
    bool relinkBlock(uint32_t block, uint32_t next);
    // === end of card jobs ============================================================================

private:
    bool findCopyLinear(uint32_t firstBlock, bool header, uint32_t targetBlock);
    // The search of findCopyLinear without the write: the raw image of the first valid copy.
    std::optional<std::vector<uint8_t>> searchCopy(uint32_t firstBlock, bool header);
    // The header copy's raw image when block 0 (`block0`, raw, loaded into `image` with the chain
    // table) is a write of it torn between its pages: it differs from the copy, and its folder
    // records lose a file the table still chains, list one twice, or list one whose blocks the
    // table has freed, where the copy does not. Nothing when block 0 is to be kept.
    std::optional<std::vector<uint8_t>> headerCopyBeforeTornWrite(const tFAT0INFO& image,
                                                                  std::span<const uint8_t> block0);
    // Writes a copy found at the mount over the damaged block and reads it back as `kind`.
    bool writeRepair(uint32_t block, const std::vector<uint8_t>& raw, int kind);
    // Why an index that loaded cannot be written back safely, or nothing.
    std::optional<std::string> findStructureDamage(const tFAT0INFO& image) const;
    // A listed file whose first block the chain table marks free, described; none: nullopt.
    // A listed file (outside exceptFolder) whose first block the table marks free.
    std::optional<std::string> findFreedFile(const tFAT0INFO& image, int exceptFolder = 0) const;
    // The folder where a deletion cut short may leave listed files over blocks already freed (0: none).
    static int folderFreedBy(const PendingJob& record);
    // True (after saying so) when the mounted card is damaged and only the format may change it.
    bool refuseDamagedCard();
    // Why a header that verified cannot be used (fields out of range), or nothing.
    std::optional<std::string> findHeaderDamage(const tFAT0INFO& image, std::span<const uint8_t> headerData) const;
    void loadFolderRecords(tFAT0INFO& image, std::span<const uint8_t> headerData) const;
    void clearFolderLists();
    void reportIndexNotFound(const std::string& detail = {});
    // A raw block buffer for single block reads and writes, which fill it completely every time:
    // kept between calls, so a job does not allocate and clear one for every block it moves.
    // Throws std::bad_alloc when it cannot be had.
    std::span<uint8_t> rawBlockBuffer();

    CardReader& reader_;
    JobUi& ui_;
    std::string codePage_;
    std::vector<uint8_t> rawBlockBuffer_;
    // Copy blocks whose failed write the person was told about since the card was connected.
    std::vector<uint32_t> reportedCopyFailures_;
};

}  // namespace qbox
