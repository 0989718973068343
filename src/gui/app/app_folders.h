#pragma once
// The working folders: the program's data folder ($QUILLBOX_HOME, else
// $XDG_DATA_HOME/quillbox), the recordings folder "voicedata" inside it, and the scratch folder
// "tempdata", which is emptied at every start.

#include <QString>

namespace qbox::gui {

struct AppFolders {
    QString ProgramFolder;  // folder of the executable, with a trailing separator
    QString DataFolder;     // where voicedata and tempdata live, with a trailing separator
    QString VoiceFolder;    // DataFolder + "voicedata/"
    QString TempFolder;     // DataFolder + "tempdata/"
    QString TempRecordingFile;  // TempFolder + "temp_recording.tmp"

    // Works out the folder names only; touches nothing on disk.
    static AppFolders locate();
    // Creates VoiceFolder and TempFolder when they do not exist. Throws std::runtime_error with
    // a clear text when a folder cannot be created.
    void create() const;
    // Deletes every file in TempFolder (read-only ones too); sub-folders stay. Returns the number
    // of files that could not be deleted.
    int emptyTempFolder() const;
};

}  // namespace qbox::gui
