#pragma once
// The wave editor without its window: the edit and reference documents, opening, Save As and
// Save Block, the edit operations (Copy, Paste, Delete, Cut, Trim, Insert Blank), the undo
// stack, the marker and envelope commands, and the enabling rules of the menus. The window
// draws this state, asks the save question and shows the messages the results name.
//
// Every edit writes a complete new file into the temporary folder and only then becomes the
// edit document; until that moment nothing of the document, the clipboard or the undo stack
// has changed, so a failure or a cancel at any chunk leaves all three as they were.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "editor/clipboard.h"
#include "editor/clipboard_store.h"
#include "editor/edit_types.h"
#include "editor/pcm_file.h"
#include "editor/temp_store.h"
#include "editor/undo_stack.h"

namespace qbox {
class VoiceConverter;
}

namespace qbox::editor {

enum class Pane { None = 0, Reference = 1, Edit = 2 };

struct Document {
    bool open = false;
    std::filesystem::path FileName;  // the file the samples are read from (a temporary one after edits)
    PcmInfo info;
    int64_t StartPos = 0, EndPos = 0, Position = 0;  // markers A and B, play position (from A)
    MarkerList Markers;
    CutList Cuts;
    FadeList Fades;
    int64_t SelStart = -1, SelEnd = -1;  // −1/−1: no selection
    int64_t Locator = 0;

    int64_t samples() const { return open ? info.samples() : 0; }
    bool hasSelection() const { return SelStart >= 0 && SelEnd >= 0; }
};

enum class Outcome { Done, Cancelled, Ignored, Refused, Failed };

// The end of a command. messageKey names the catalogue text to show (empty: none); prefix goes
// before it (the format name of a refused file); why is a technical reason for logs.
struct OpResult {
    Outcome outcome = Outcome::Done;
    std::string messageKey;
    std::string prefix;
    std::string why;
    bool done() const { return outcome == Outcome::Done; }
};

enum class CopyCommand { EditButton, EditMenu, Reference };

struct EditMenuState {
    bool Undo = false, ResetUndo = false, Copy = false, Cut = false, Trim = false, SaveBlock = false,
         Paste = false, SelectAll = false;
};
struct ReferenceMenuState {
    bool Copy = false, SaveBlock = false, SelectAll = false;
};

class EditorEngine {
public:
    EditorEngine(TempStore& temp, ClipboardStore& clipboard, EditIo io = {});

    // Builds the display data of a new document; false when the user cancelled. None: nothing to build.
    std::function<bool(const std::filesystem::path&, const Progress&)> buildDisplay;

    Document& edit() { return edit_; }
    Document& reference() { return reference_; }
    Document& document(Pane p) { return p == Pane::Reference ? reference_ : edit_; }
    const Document& edit() const { return edit_; }
    const Document& reference() const { return reference_; }

    Pane ActivePane = Pane::None;
    bool Modified = false;
    int ClipFromReference = 0;
    std::filesystem::path EditFileName, ReferenceFileName;
    bool EditOpen() const { return edit_.open; }
    bool ReferenceOpen() const { return reference_.open; }
    // Open edit file asks the save question only when this holds.
    bool needsSaveQuestion() const { return edit_.open && Modified; }

    // Open a WAV file into a pane (same-file checks, format check, load). A name that is the
    // clipboard's file or has another extension than .wav/.zka is Ignored.
    OpResult openFile(Pane pane, const std::filesystem::path& path, const Progress& progress = {});
    // Open a voice file: decompress it into `wavTarget` first, then open that.
    OpResult openVoiceFile(Pane pane, const std::filesystem::path& zka, const std::filesystem::path& wavTarget,
                           VoiceConverter& converter, const Progress& progress = {});
    void closeFile(Pane pane);
    // The window closes: both documents close, the undo stack and every temporary document go.
    void closeWindow();

    // Writes markers A..B of the edit document, envelope applied, to `path` (temporary file and
    // rename). Saved onto the file it is read from: the document is reloaded, Modified cleared,
    // the undo stack reset. Refused onto the reference document's file (FE_wav_msg10), onto the
    // edit document's under another name (FE_wav_msg9) and into the temporary folder.
    OpResult SaveAs(const std::filesystem::path& path, const Progress& progress = {});
    // Writes the pane's selection, envelope applied; refused when shorter than screenWidth samples
    // and onto a file either pane reads or into the temporary folder.
    OpResult SaveBlock(Pane pane, const std::filesystem::path& path, int64_t screenWidth, const Progress& progress = {});

    OpResult Copy(Pane pane, CopyCommand command, const Progress& progress = {});
    OpResult Paste(const Progress& progress = {});
    OpResult Delete(int64_t screenWidth, const Progress& progress = {});
    OpResult Cut(CopyCommand command, int64_t screenWidth, const Progress& progress = {});
    OpResult Trim(int64_t screenWidth, const Progress& progress = {});
    OpResult InsertBlank(const Progress& progress = {});

    // Undo: false result (message FE_wav_msg15) resets the stack.
    OpResult Undo();
    bool CanUndo() const { return !undo_.empty(); }
    void ResetUndo();
    const UndoStack& undoStack() const { return undo_; }

    // Gesture records: taken when a gesture starts, pushed or dropped when it ends.
    void selectionDragging();
    void selectionDragEnded();
    void hoverMoved();
    void envelopeTrackBegin();
    void trackEnded();

    bool AddMarker(int64_t position);
    bool DeleteMarker(size_t index);
    void DeleteAllMarkers();
    void ScaleUp();
    void ScaleDown();
    void ScaleReset();

    // Clamped to 0..samples and ordered; zero length clears it.
    void setSelection(Pane pane, int64_t a, int64_t b);
    void SelectAllSwitch(Pane pane);

    bool clipboardHasData() const;
    EditMenuState editMenu() const;
    bool pasteButtonEnabled() const;
    ReferenceMenuState referenceMenu() const;

    std::optional<UndoRecord> SnapshotMarkers() const;
    std::optional<UndoRecord> SnapshotEnvelope() const;
    std::optional<UndoRecord> SnapshotCuts() const;
    std::optional<UndoRecord> SnapshotDocument() const;

private:
    // Loads a file as a pane's document from a region (positions and lists); the display data
    // is built first, a cancel leaves everything as it was.
    Outcome loadInto(Document& target, const std::filesystem::path& file, const WaveRegion& region,
                     const Progress& progress, std::string* why);
    // The common frame: write `ranges` into a new temporary document, build its display, push
    // the document record and make it the edit document with the given lists.
    // `commit` runs after the new document is ready and before it takes over; when it fails the
    // new document is dropped.
    using Commit = std::function<bool(std::string* why)>;
    OpResult replaceEditDocument(const std::vector<ByteRange>& ranges, const WaveRegion& lists,
                                 const Progress& progress, const Commit& commit = {});
    OpResult deleteSelection(int64_t screenWidth, const Progress& progress, const Commit& commit);
    // Writes ranges of a document (with an optional envelope) to a new file beside `path` and
    // renames it into place. A symbolic link is written through to the file it names; the new
    // file keeps the permissions of the one it replaces.
    OpResult writeStaged(const std::filesystem::path& path, const std::vector<ByteRange>& ranges, uint32_t rate,
                         const SampleFilter& filter, const Progress& progress);
    OpResult writeClipboard(const std::vector<ByteRange>& ranges, uint32_t rate, const WaveRegion& region,
                            bool writeRegionFile, const Progress& progress);
    // Copy's writing half: the selection in a new temporary file (not yet the clipboard).
    OpResult prepareCopy(Pane pane, std::filesystem::path& staged, WaveRegion& region, const Progress& progress);
    // A save may not replace a file a pane reads (Save As may replace the edit document's own
    // file, which it then reloads) nor a file of the temporary folder.
    std::optional<OpResult> refuseSaveTarget(const std::filesystem::path& target, bool reloadsEdit) const;
    // Before a save replaces `file`: undo records that read it go on reading its old contents
    // (under a second name in the temporary folder), or are dropped when that cannot be.
    void keepForUndo(const std::filesystem::path& file);
    // Tells the temporary store which document is open, so that a killed program's unsaved
    // edit is kept for the next start.
    void noteForRecovery() { temp_.noteDocument(edit_.open ? edit_.FileName : std::filesystem::path{}, EditFileName); }
    // Pushes a record; the file of a document record that falls off the stack is deleted.
    void pushUndo(std::optional<UndoRecord> record);
    // The file's identity and state into a record; false when it cannot be looked at.
    static bool stampFile(const std::filesystem::path& file, UndoRecord& r);
    bool selectionIsWhole(const Document& d) const;
    // Paste of the samples StartPos..EndPos of `wav` with the region's markers and envelope.
    OpResult pasteFrom(const std::filesystem::path& wav, const WaveRegion& clip, bool fromReference,
                       const Progress& progress, const Commit& commit = {});

    TempStore& temp_;
    ClipboardStore& clipboard_;
    EditIo io_;
    Document edit_, reference_;
    UndoStack undo_;
    std::optional<UndoRecord> PendingUndo;
    bool RecordingSuspended = false;
    std::mt19937 rng_;
};

// Failure texts of the edit operations.
inline constexpr const char* MsgFormatRefused = "FE_wav_msg0";
inline constexpr const char* MsgSameAsEdit = "FE_wav_msg9";
inline constexpr const char* MsgSameAsReference = "FE_wav_msg10";
inline constexpr const char* MsgNoAudio = "FE_wav_msg11";
inline constexpr const char* MsgUnreadable = "FE_wav_msg13";
inline constexpr const char* MsgUndoFailed = "FE_wav_msg15";
inline constexpr const char* MsgEditFailed = "FE_wav_msg16";
inline constexpr const char* MsgTooShort = "FE_wav_msg17";

}  // namespace qbox::editor
