/*
 * The conversion dialog: four radio buttons for the quality, an overwrite box, and an output
 * folder with a button to change it. execute shows it modally and returns ConversionGo, which each
 * show resets and only the Go button sets. A static preset outcome, once set, lets the next
 * execute of any dialog return that answer without showing the window.
 */
#include "voice/frm_conv_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/charset_font.h"
#include "app/file_dialogs.h"
#include "app/window_util.h"
#include "text/catalogue.h"
#include "voice/quality_mode.h"

namespace qbox::gui {

namespace {
// This function-local static is shared by all dialogs: setNextOutcome fills it and the next
// execute consumes it.
std::optional<bool>& nextOutcome() {
    static std::optional<bool> outcome;
    return outcome;
}
}  // namespace

void TfrmConvDialog::setNextOutcome(std::optional<bool> go) { nextOutcome() = go; }

TfrmConvDialog::TfrmConvDialog(const Catalogue& catalogue, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      catalogue_(catalogue) {
    setObjectName(QStringLiteral("frmConvDialog"));
    setWindowTitle(QStringLiteral("File Conversion"));
    setModal(true);
    // The size is fixed, so the window cannot be resized.
    setFixedSize(415, 222);

    GroupBox_compression = new QGroupBox(this);
    GroupBox_compression->setObjectName(QStringLiteral("GroupBox_compression"));
    auto* radios = new QHBoxLayout(GroupBox_compression);
    auto radio = [this, radios](const char* name, const char* text) {
        auto* r = new QRadioButton(QLatin1String(text), GroupBox_compression);
        r->setObjectName(QLatin1String(name));
        radios->addWidget(r);
        return r;
    };
    Radio_XQ = radio("Radio_XQ", "XQ");
    Radio_HQ = radio("Radio_HQ", "HQ");
    Radio_SP = radio("Radio_SP", "SP");
    Radio_LP = radio("Radio_LP", "LP");
    // XQ starts checked and is also what quality() returns when no other radio button is checked.
    Radio_XQ->setChecked(true);

    GroupBox_fileoption = new QGroupBox(this);
    GroupBox_fileoption->setObjectName(QStringLiteral("GroupBox_fileoption"));
    auto* options = new QGridLayout(GroupBox_fileoption);
    m_ChkOverwrite = new QCheckBox(GroupBox_fileoption);
    m_ChkOverwrite->setObjectName(QStringLiteral("m_ChkOverwrite"));
    Label_OutputFolder = new QLabel(GroupBox_fileoption);
    Label_OutputFolder->setObjectName(QStringLiteral("Label_OutputFolder"));
    Edit_OutDirectory = new QLineEdit(GroupBox_fileoption);
    Edit_OutDirectory->setObjectName(QStringLiteral("Edit_OutDirectory"));
    // This is the button that picks the output folder, through Button_ConvertClick.
    Button_Convert = new QPushButton(QStringLiteral("Change"), GroupBox_fileoption);
    Button_Convert->setObjectName(QStringLiteral("Button_Convert"));
    options->addWidget(m_ChkOverwrite, 0, 0, 1, 3);
    options->addWidget(Label_OutputFolder, 1, 0);
    options->addWidget(Edit_OutDirectory, 1, 1);
    options->addWidget(Button_Convert, 1, 2);

    Button_Cancel = new QPushButton(this);
    Button_Cancel->setObjectName(QStringLiteral("Button_Cancel"));
    Button_Go = new QPushButton(QStringLiteral("Start Conversion"), this);
    Button_Go->setObjectName(QStringLiteral("Button_Go"));
    // Pressing Enter in the dialog presses Start Conversion.
    Button_Go->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button_Go);
    buttons->addWidget(Button_Cancel);

    auto* column = new QVBoxLayout(this);
    column->addWidget(GroupBox_compression);
    column->addWidget(GroupBox_fileoption);
    column->addStretch(1);
    column->addLayout(buttons);

    connect(Button_Go, &QPushButton::clicked, this, &TfrmConvDialog::Button_GoClick);
    connect(Button_Cancel, &QPushButton::clicked, this, &TfrmConvDialog::Button_CancelClick);
    connect(Button_Convert, &QPushButton::clicked, this, &TfrmConvDialog::Button_ConvertClick);
    // The texts are set only after every widget they name exists.
    GetMessageFromINIFile();
}

void TfrmConvDialog::GetMessageFromINIFile() {
    auto t = [this](const char* key) { return QString::fromStdString(catalogue_.text(key)); };
    GroupBox_compression->setTitle(t("FC_GroupBox_Compression"));
    GroupBox_fileoption->setTitle(t("FC_GroupBox_Fileoption"));
    m_ChkOverwrite->setText(t("FC_CheckBox_overwrite"));
    Label_OutputFolder->setText(t("FC_label_outputfolder"));
    Button_Cancel->setText(t("FC_button_cancel"));
    const QString go = t("FC_button_go");
    // An empty catalogue text keeps the English label on the Go button, while the other texts are
    // set even when empty.
    if (!go.isEmpty()) Button_Go->setText(go);
    for (QWidget* w : std::initializer_list<QWidget*>{GroupBox_compression, GroupBox_fileoption, m_ChkOverwrite,
                                                      Label_OutputFolder, Edit_OutDirectory, Button_Cancel, Button_Go,
                                                      Button_Convert})
        w->setFont(fontForCharset(w->font(), catalogue_.charset()));
}

bool TfrmConvDialog::execute() {
    // A preset answer is returned once and then cleared, and the window never shows.
    if (nextOutcome()) {
        ConversionGo = *nextOutcome();
        nextOutcome().reset();
        return ConversionGo;
    }
    centreOnDesktop(this);
    // exec blocks until the dialog closes. Closing it any way other than the Go button leaves
    // ConversionGo false, as showEvent set it.
    exec();
    return ConversionGo;
}

// The buttons are tested from LP up, and XQ is returned when none of the others is checked.
Quality TfrmConvDialog::quality() const {
    if (Radio_LP->isChecked()) return Quality::LP;
    if (Radio_SP->isChecked()) return Quality::SP;
    if (Radio_HQ->isChecked()) return Quality::HQ;
    return Quality::XQ;
}

void TfrmConvDialog::showEvent(QShowEvent* event) {
    // Reset on every show, so an earlier Start does not carry over into a window that is then
    // closed.
    ConversionGo = false;
    QDialog::showEvent(event);
}

void TfrmConvDialog::Button_GoClick() {
    ConversionGo = true;
    accept();
}

void TfrmConvDialog::Button_CancelClick() {
    ConversionGo = false;
    reject();
}

void TfrmConvDialog::Button_ConvertClick() {
    // An empty answer from the chooser leaves the box as it was.
    const QString folder = chooseFolder(this, windowTitle(), Edit_OutDirectory->text());
    if (!folder.isEmpty()) Edit_OutDirectory->setText(folder);
}

}  // namespace qbox::gui
