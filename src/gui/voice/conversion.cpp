/*
 * Runs the conversion command. With a selection in the PC list, it opens the dialog set to the
 * listed folder, and if Start is pressed it hands the selected files to VoiceConverter. Afterwards
 * it re-reads the list and unticks overwrite. lastRunStarted_ records whether the run was reached.
 */
#include "voice/conversion.h"

#include <QCheckBox>
#include <QLineEdit>

#include "app/app_context.h"
#include "app/gui_job_ui.h"
#include "pcside/pc_panes.h"
#include "voice/frm_conv_dialog.h"
#include "voice/voice_converter.h"

namespace qbox::gui {

Conversion::Conversion(AppContext& context, GuiJobUi& jobUi, PcPanes& pc, QObject* parent)
    : QObject(parent), context_(context), jobUi_(jobUi), pc_(pc) {}

void Conversion::OnBtnConvertClick() {
    // Cleared first, so a return for lack of a dialog or a selection, or a cancelled dialog,
    // reports no run.
    lastRunStarted_ = false;
    if (!dialog_ || pc_.GetSelectedFileList().isEmpty()) return;
    // Playback holds no file open yet, so there is no player to close here.
    dialog_->Edit_OutDirectory->setText(pc_.currentFolder());
    if (dialog_->execute()) StartFileConversion();
}

void Conversion::StartFileConversion() {
    lastRunStarted_ = true;
    std::vector<std::filesystem::path> files;
    const QString folder = pc_.currentFolder();
    // Each name is joined directly to the folder, which already ends with a separator.
    for (const QString& name : pc_.GetSelectedFileList()) files.emplace_back((folder + name).toStdString());
    QString output = dialog_->Edit_OutDirectory->text().trimmed();
    // An empty output box means the output goes into the listed folder.
    if (output.isEmpty()) output = folder;
    VoiceConverter converter(jobUi_, context_.catalogue.codePage());
    converter.StartFileConversion(files, dialog_->quality(), output.toStdString(), dialog_->m_ChkOverwrite->isChecked());
    // The list is read again so the converted files show.
    pc_.applyFilterAndRefresh();
    // Overwrite is unticked after every run, so each run has to choose it again.
    dialog_->m_ChkOverwrite->setChecked(false);
}

}  // namespace qbox::gui
