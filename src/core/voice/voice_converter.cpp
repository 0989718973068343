/*
 * Gives the conversion jobs their shared helpers: labels pushed to the JobUi's progress view,
 * error boxes that name the file concerned, and two text builders for output file names and file
 * counts. The title and the file name are kept in the object as well as shown.
 */
#include "voice/voice_converter.h"

#include <cstdio>

namespace qbox {

VoiceConverter::VoiceConverter(JobUi& ui, std::string codePage) : ui_(ui), codePage_(std::move(codePage)) {}

void VoiceConverter::setTitle(const Message& title) {
    title_ = title;
    ui_.progress().setTitle(title);
}

void VoiceConverter::setFileName(std::string text) {
    fileName_ = std::move(text);
    ui_.progress().setFileName(fileName_);
}

void VoiceConverter::setFileLabels(const std::filesystem::path& file) {
    ui_.progress().setDirectory(file.parent_path().string());
    setFileName(file.filename().string());
}

// Every error names the file it is about ("memo.wav : <text>") and, where the system gave one,
// the reason after the text.
void VoiceConverter::error(std::string_view captionKey, std::string_view textKey, const std::filesystem::path& file,
                           std::string_view reason) {
    Message m = Message::box(std::string(captionKey), std::string(textKey));
    m.prefix = file.filename().string() + " : ";
    if (!reason.empty()) m.suffix = " (" + std::string(reason) + ")";
    ui_.messageBox(m, Icon::Error, Buttons::Ok);
}

void VoiceConverter::writeError(const std::filesystem::path& file, std::string_view reason) {
    // Unlike error, the text is given directly rather than by key; only the caption comes from a
    // key.
    Message m = Message::plainText("The output file could not be written.");
    m.captionKey = "FM_kind_errormsg0";
    m.prefix = file.filename().string() + " : ";
    if (!reason.empty()) m.suffix = " (" + std::string(reason) + ")";
    ui_.messageBox(m, Icon::Error, Buttons::Ok);
}

std::string VoiceConverter::MakeAutoFileName(std::string_view name, uint8_t kind) {
    const size_t slash = name.rfind('/');
    const size_t baseStart = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t dot = name.rfind('.');
    std::string stem(name);
    // A dot at or before the start of the last path component is no extension, so "a.b/memo" stays
    // whole and ".wav" (dot at 0) keeps its name, giving ".wav.WAV" for kind 1; the directory part
    // always stays in the result.
    if (dot != std::string_view::npos && dot > baseStart) stem = std::string(name.substr(0, dot));
    if (kind == 1) return stem + ".WAV";
    if (kind == 2) return stem + ".ZKA";
    return stem;
}

std::string VoiceConverter::fileCountText(int k, int n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d of %d file(s)", k, n);
    return buf;
}

}  // namespace qbox
