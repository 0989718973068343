// The conversion command from the main window: the PC list's selection through the dialog into
// the batch conversion, the progress window, the refreshed list and the cleared overwrite box.

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <cmath>

#include "app/message_box.h"
#include "gui_fixture.h"
#include "main/form_main.h"
#include "pcside/pc_panes.h"
#include "support/wav_fixture.h"
#include "voice/frm_conv_dialog.h"
#include "voice/frm_progress.h"

using namespace qbox;
using namespace qbox::gui;
using namespace qbox::gui::test;

namespace {
void writeFile(const QString& path, const std::vector<uint8_t>& bytes) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}
}  // namespace

class ConversionTest : public QObject {
    Q_OBJECT
private slots:
    void convertsTheSelectionIntoTheChosenFolder();
    void nothingSelectedOrDialogCancelledDoesNothing();
};

void ConversionTest::convertsTheSelectionIntoTheChosenFolder() {
    GuiFixture f;
    QDir().mkpath(f.voiceFolder());
    std::vector<int16_t> samples(8000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(8000 * std::sin(i * 0.2));
    writeFile(f.voiceFolder() + QStringLiteral("memo.wav"), qbox::test::pcmWav(samples, 1, 8000));
    writeFile(f.voiceFolder() + QStringLiteral("readme.txt"), {'h', 'i'});
    Quillbox& app = f.start();
    QCOMPARE(app.main->pcPanes().select({QStringLiteral("memo.wav"), QStringLiteral("readme.txt")}), 2);

    TfrmConvDialog& dialog = *app.conversion;
    dialog.Radio_SP->setChecked(true);
    dialog.m_ChkOverwrite->setChecked(true);
    TfrmConvDialog::setNextOutcome(true);
    app.main->ui.m_BtnConvert->click();

    QCOMPARE(dialog.Edit_OutDirectory->text(), f.voiceFolder());  // reset to the PC folder each time
    QVERIFY(QFileInfo(f.voiceFolder() + QStringLiteral("memo.ZKA")).size() > 256);
    QCOMPARE(MessageBoxHook::log().size(), size_t(1));  // the text file, reported and skipped
    QCOMPARE(MessageBoxHook::log().back().text,
             QStringLiteral("readme.txt : ") + QString::fromStdString(app.context.catalogue.text("FM_text_system_errmsg7")));
    QVERIFY(!dialog.m_ChkOverwrite->isChecked());
    QVERIFY(!app.progress->isVisible() && app.main->isEnabled());
    QCOMPARE(app.main->pcPanes().fileCount(), 3);  // the list shows the new file
    QVERIFY(dialog.Radio_SP->isChecked());         // the mode stays chosen
}

void ConversionTest::nothingSelectedOrDialogCancelledDoesNothing() {
    GuiFixture f;
    QDir().mkpath(f.voiceFolder());
    writeFile(f.voiceFolder() + QStringLiteral("memo.wav"), qbox::test::pcmWav(std::vector<int16_t>(800), 1, 8000));
    Quillbox& app = f.start();
    TfrmConvDialog::setNextOutcome(true);
    app.main->OnBtnConvertClick();  // no selection: not even the dialog
    QCOMPARE(app.main->pcPanes().fileCount(), 1);
    app.main->pcPanes().select({QStringLiteral("memo.wav")});
    TfrmConvDialog::setNextOutcome(false);
    app.main->OnBtnConvertClick();
    QCOMPARE(app.main->pcPanes().fileCount(), 1);
}

QTEST_MAIN(ConversionTest)
#include "conversion_test.moc"
