#pragma once
// The conversion dialog: the quality mode for WAV sources, whether existing output files are
// replaced, and the output folder. Modal; "Start Conversion" closes it with ConversionGo set.

#include <QDialog>

#include <optional>

#include "voice/voice_codec.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace qbox {
class Catalogue;
}

namespace qbox::gui {

class TfrmConvDialog : public QDialog {
    Q_OBJECT
public:
    explicit TfrmConvDialog(const Catalogue& catalogue, QWidget* parent = nullptr);

    QGroupBox* GroupBox_compression;
    QRadioButton* Radio_XQ;
    QRadioButton* Radio_HQ;
    QRadioButton* Radio_SP;
    QRadioButton* Radio_LP;
    QGroupBox* GroupBox_fileoption;
    QCheckBox* m_ChkOverwrite;
    QLabel* Label_OutputFolder;
    QLineEdit* Edit_OutDirectory;
    QPushButton* Button_Convert;  // "Change": choose the output folder
    QPushButton* Button_Cancel;
    QPushButton* Button_Go;

    bool ConversionGo = false;

    // Shows the dialog modally; returns ConversionGo. Test hook: with an outcome queued, the
    // dialog is not shown and the outcome is taken as the button pressed.
    bool execute();
    static void setNextOutcome(std::optional<bool> go);

    // The quality mode of the chosen radio button.
    Quality quality() const;

    void GetMessageFromINIFile();
    void Button_GoClick();
    void Button_CancelClick();
    void Button_ConvertClick();

protected:
    void showEvent(QShowEvent* event) override;  // FormShow: clears ConversionGo

private:
    const Catalogue& catalogue_;
};

}  // namespace qbox::gui
