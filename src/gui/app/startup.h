#pragma once
// The program entry: the single-instance rule, then the five windows in their order (main
// window, progress window, conversion dialog, editor window, status window); creating the status
// window makes the first attempt to reach the card.

#include <memory>

#include "app/app_context.h"

namespace qbox::gui {

class SingleInstance;
class TForm_Main;
class TFrmEdit;
class TFrmShow;
class TfrmConvDialog;
class TfrmProgress;

class Quillbox {
public:
    // Null when another instance runs (it has been brought to the front). Throws
    // std::runtime_error when a working folder cannot be created.
    static std::unique_ptr<Quillbox> start();
    ~Quillbox();

    AppContext context;
    std::unique_ptr<SingleInstance> instance;
    std::unique_ptr<TForm_Main> main;
    std::unique_ptr<TfrmProgress> progress;
    std::unique_ptr<TfrmConvDialog> conversion;
    std::unique_ptr<TFrmEdit> editor;
    std::unique_ptr<TFrmShow> status;

private:
    Quillbox() = default;
};

// Runs the application; returns the exit code.
int runQuillbox(int argc, char** argv);

}  // namespace qbox::gui
