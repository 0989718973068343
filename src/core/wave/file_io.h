#pragma once
// Opening conversion inputs and writing conversion outputs safely.
//
// Inputs must be regular files: a FIFO or a device would block the open or a read for ever, and
// a folder reads as nothing. Outputs are written under a temporary name beside the final file
// and renamed over it only once they are complete, so a failed or damaged conversion never
// costs the file it would have replaced. The temporary name is ".<final name>.<6 characters>
// .qbox-tmp"; the file holds an exclusive lock while it is written, so a leftover of a killed
// run (same naming, no lock) can be told apart from the output of a run still going on.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace qbox {

// Opens a regular file for reading (binary stdio). Nothing when it cannot be opened or is no
// regular file; why then says so ("Is a directory", "not a regular file (a FIFO)" ...).
std::FILE* openInputFile(const std::filesystem::path& path, std::string* why = nullptr);

class StagedFile {
public:
    // Creates an empty temporary file beside `final` (which need not exist). Nothing on failure.
    static std::unique_ptr<StagedFile> create(const std::filesystem::path& final, std::string* why = nullptr);
    ~StagedFile();  // removes the temporary file unless it was committed
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    const std::filesystem::path& tempPath() const { return temp_; }
    const std::filesystem::path& finalPath() const { return final_; }
    // A stdio stream writing the temporary file (a new one on every call; the caller closes it).
    std::FILE* openStream(std::string* why = nullptr);

    // Flushes the temporary file to the disk and renames it to the final name. With replace off
    // an existing final file is kept and commit fails with "File exists". Failing, the
    // temporary file stays until discard() or destruction.
    bool commit(bool replace, std::string* why = nullptr);
    void discard();

private:
    StagedFile() = default;
    std::filesystem::path final_, temp_;
    int fd_ = -1;  // holds the lock
    bool done_ = false;
};

// Whether a file name has the temporary naming of StagedFile.
bool isStagedFileName(const std::string& name);
// Removes temporary files of our naming in the folder that no running conversion holds and that
// belong to this user; returns how many were removed.
int removeStaleStagedFiles(const std::filesystem::path& folder);

}  // namespace qbox
