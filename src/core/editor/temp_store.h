#pragma once
// The editor's temporary folder and the files the editor makes in it. Every temporary file is
// created exclusively under a fresh name, so making one never touches an existing file, and
// only names this store made (and still lists) are ever deleted through it.
//
// A program killed while it had an edited document open leaves that document's file as the
// only copy of unsaved work: the instance file names it, and the next program to start moves it
// into the folder "recovered" (with the name of the file it was edited from) instead of
// deleting it; the rest of the killed program's files (undo history, clipboard parts) go.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qbox::editor {

// The editor's folder inside the program's data folder ($QUILLBOX_HOME or
// $XDG_DATA_HOME/quillbox): <data>/tempdata/editor. It is a sub-folder, so emptying tempdata's
// files at start-up leaves the clipboard of the last run in place.
std::filesystem::path editorTempFolder(const std::filesystem::path& dataFolder);

// A file just created for writing: the caller owns fd and closes it.
struct NewTempFile {
    std::filesystem::path path;
    int fd = -1;
};

class TempStore {
public:
    // Creates the folder when it is missing; throws std::runtime_error when it cannot. Files a
    // killed program left in the folder go (a running one's stay: it holds the lock of its
    // instance file), and this program takes an instance file of its own.
    explicit TempStore(std::filesystem::path folder);
    ~TempStore();
    TempStore(const TempStore&) = delete;
    TempStore& operator=(const TempStore&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    // Another program holds an instance file of this folder (and so may use its clipboard).
    bool otherProgramsRunning() const;

    // Where documents of killed programs are kept: <folder>/recovered.
    std::filesystem::path recoveryFolder() const { return folder_ / "recovered"; }

    // The edit document now open: `current` is the file its samples are read from, `original`
    // the file it was opened from. Only a file of this store (an edit not saved yet) is recorded
    // for recovery; anything else clears the record.
    void noteDocument(const std::filesystem::path& current, const std::filesystem::path& original);

    struct RecoveredDocument {
        std::filesystem::path file;      // the kept document (a WAV file in recoveryFolder())
        std::filesystem::path original;  // the file it was edited from (empty when unknown)
    };
    // The documents kept from killed programs, by name. The user opens, saves or deletes them.
    std::vector<RecoveredDocument> recoveredDocuments() const;

    // A new empty file "w" + 8 hex digits + ".TMP" (the first four name this program's instance
    // file "i" + those four + ".lock"), opened O_EXCL; nothing (why says so) when
    // no file can be created. The name is not listed in TempFiles.
    std::optional<NewTempFile> create(std::string* why = nullptr);

    // TempFiles: the documents made by Paste, Cut, Trim (and Insert Blank) that Undo may need.
    const std::vector<std::filesystem::path>& TempFiles() const { return tempFiles_; }
    void add(const std::filesystem::path& path) { tempFiles_.push_back(path); }

    // Deletes a listed file and drops it from the list, unless it is the document in use
    // (`inUse`). A name this store did not list is left alone: the editor never deletes a
    // file it did not make.
    void DeleteTempFile(const std::filesystem::path& path, const std::filesystem::path& inUse);
    // DeleteTempFile for every listed file, last to first.
    void DeleteTempFiles(const std::filesystem::path& inUse);

private:
    // Deletes the files of instances whose instance file no program holds, after moving the
    // document such an instance names into the recovery folder.
    void removeLeftovers();
    // Moves a killed instance's recorded document into the recovery folder; false when it names
    // one that cannot be moved (its files then stay for the next start).
    bool recoverDocument(int instanceFd, unsigned instance);
    void claimInstance();

    std::filesystem::path folder_;
    unsigned instance_ = 0;
    int instanceFd_ = -1;
    std::vector<std::filesystem::path> tempFiles_;
};

}  // namespace qbox::editor
