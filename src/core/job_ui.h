#pragma once
// How a long job talks to whoever started it. A core job never shows a window itself: the GUI
// implements this port with its real windows, the CLI with terminal output, tests with a
// scripted fake that records every call and answers questions.

#include <string>
#include <string_view>

namespace qbox {

class Catalogue;

enum class Icon { Warning = 0, Error = 1, Information = 2, Question = 3, None = 4 };
enum class Buttons { Ok, YesNo, YesNoCancel };

// Standard codes of the pressed button.
inline constexpr int IdOk = 1;
inline constexpr int IdCancel = 2;
inline constexpr int IdYes = 6;
inline constexpr int IdNo = 7;

// A text made of catalogue keys plus the few literal parts some messages carry before or after
// the catalogue text ("memo.wav : " + text, "[" + name + "] " + text). A message with no key and
// only `plain` is shown as it stands (the model-mismatch box). All literal parts are UTF-8.
struct Message {
    std::string captionKey;  // empty: the application title
    std::string textKey;     // empty: no catalogue text
    std::string prefix;
    std::string suffix;
    std::string plain;       // used instead of the catalogue text when textKey is empty

    static Message box(std::string caption, std::string text) {
        Message m;
        m.captionKey = std::move(caption);
        m.textKey = std::move(text);
        return m;
    }
    static Message plainText(std::string text) {
        Message m;
        m.plain = std::move(text);
        return m;
    }
    static Message key(std::string text, std::string prefix = {}, std::string suffix = {}) {
        Message m;
        m.textKey = std::move(text);
        m.prefix = std::move(prefix);
        m.suffix = std::move(suffix);
        return m;
    }
};

// The text a message shows, resolved through the catalogue (prefix + catalogue text + suffix).
std::string renderText(const Catalogue& catalogue, const Message& m);
// The caption a message box shows; an empty caption becomes the application title.
std::string renderCaption(const Catalogue& catalogue, const Message& m);
inline constexpr std::string_view ApplicationTitle = "Quillbox 2.0";

// The shared progress window: a title, the folder and name of the current file, a gauge for the
// current file and one for the whole job, and a Cancel button.
class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;
    virtual void setTitle(const Message& title) = 0;      // m_LblTitle, from the catalogue
    virtual void setDirectory(std::string_view text) = 0;  // m_LblDirectory
    virtual void setFileName(std::string_view text) = 0;   // m_LblFileName
    // m_LblFileName from the catalogue ("#3 " + the text of a key). Windows that show catalogue
    // texts render it; the fallback shows the key.
    virtual void setFileNameMessage(const Message& text) {
        setFileName(text.prefix + (text.textKey.empty() ? text.plain : text.textKey) + text.suffix);
    }
    // A job that destroys data and cannot be cancelled (the format) shows its title in red.
    virtual void setTitleAlert(bool /*alert*/) {}
    virtual void setCurrent(int percent) = 0;              // m_GagCurrent, 0..100
    virtual void setWriteByte(std::string_view text) = 0;  // m_LblWriteByte
    virtual void setTotal(int percent) = 0;                // m_GagTotal, 0..100
    virtual void setFileCount(std::string_view text) = 0;  // m_LblFileCount, "%d of %d file(s)"
    virtual void setTotalWriteByte(std::string_view text) = 0;  // m_LblTotalWriteByte
    virtual void setCancelVisible(bool visible) = 0;       // jobs that cannot be cancelled hide it
    virtual void show() = 0;
    virtual void close() = 0;  // re-centres the window for its next use, then hides it
};

class JobUi {
public:
    virtual ~JobUi() = default;
    // The one message box; returns IdOk, IdCancel, IdYes or IdNo. A box closed without a button
    // counts as IdCancel (never as Yes).
    virtual int messageBox(const Message& m, Icon icon, Buttons buttons) = 0;
    // The one-line status window (shown while a job without a gauge runs).
    virtual void showStatus(const Message& text) = 0;
    virtual void closeStatus() = 0;
    virtual ProgressWindow& progress() = 0;
    // Let pending window events run: the GUI repaints and its Cancel button can set JobCancelled.
    virtual void pump() = 0;

    // Set by the progress window's Cancel button, cleared when a job starts, tested after every step.
    bool JobCancelled = false;
};

}  // namespace qbox
