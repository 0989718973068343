/*
 * Fills the main window's menu titles, menu and popup items, hints and accessible names from the
 * catalogue, and sets the catalogue's character set on the fonts of the controls that show
 * recording and file names. Each group is a table of control and key pairs walked once, so a new
 * control needs only one more pair in its table. Every control named here is used without a null
 * check, so the window must be built before this is called.
 */
#include "main/main_texts.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include "app/charset_font.h"
#include "main/main_controls.h"
#include "text/catalogue.h"
#include "widgets/scrolling_text.h"

namespace qbox::gui {

void applyMainTexts(MainControls& c, const Catalogue& catalogue) {
    // Each key is looked up in the catalogue and its bytes are turned into a QString by
    // fromStdString, which reads them as UTF-8.
    auto t = [&](const char* key) { return QString::fromStdString(catalogue.text(key)); };

    // The menu bar titles. Each setter stands alone, so the order of the pairs does not matter.
    const std::pair<QMenu*, const char*> menus[] = {
        {c.m_MuFile, "FM_PDtitlefile"}, {c.m_MuRecorder, "FM_PDtitlememory"}, {c.m_MuHelp, "FM_PDtitlehelp"},
        {c.m_MuReader, "FM_PDtitlereader"}};
    for (const auto& [menu, key] : menus) menu->setTitle(t(key));

    // Items of the menus, then of the PC and card right-click popups. Each popup has its own keys,
    // so the two Play items, for example, can read differently.
    const std::pair<QAction*, const char*> items[] = {
        {c.m_MuFileEdit, "FM_PDedit"}, {c.m_MuFileConvert, "FM_PDconvert"}, {c.m_MuFileEmail, "FM_PDmail"},
        {c.m_MuFileExit, "FM_PDexit"}, {c.m_MnRecorderFormat, "FM_PDflashformat"}, {c.m_MuHelpHelp, "FM_PDhelp"},
        {c.m_MnReaderInsert, "FM_PDinsertcard"}, {c.m_MnReaderEject, "FM_PDejectcard"},
        {c.m_MnReaderUsageMap, "FM_PDusagemap"},
        // PC popup menu
        {c.m_PupPCPlay, "FM_PUHplay"}, {c.m_PupPCPause, "FM_PUHpause"}, {c.m_PupPCStop, "FM_PUHstop"},
        {c.m_PupPCOpen, "FM_PUHopen"}, {c.m_PupPCConvert, "FM_PUHconvert"}, {c.m_PupPCWaveEdit, "FM_PUHedit"},
        {c.m_PupPCEmail, "FM_PUHmail"}, {c.m_PupPCCut, "FM_PUHcut"}, {c.m_PupPCCopy, "FM_PUHcopy"},
        {c.m_PupPCPaste, "FM_PUHpaste"}, {c.m_PupPCSelectAll, "FM_PUHallssel"}, {c.m_PupPCErase, "FM_PUHdel"},
        {c.m_PupPCAttribute, "FM_PUHattr"}, {c.m_PupPCRename, "FM_PUHrename"}, {c.m_PupPCRefresh, "FM_PUHrefresh"},
        // Card popup menu
        {c.m_PupFlashPlay, "FM_PUFplay"}, {c.m_PupFlashPause, "FM_PUFpause"}, {c.m_PupFlashStop, "FM_PUFstop"},
        {c.m_PupFlashUp, "FM_PUFup"}, {c.m_PupFlashDown, "FM_PUFdown"}, {c.m_PupFlashUpload, "FM_PUFupload"},
        {c.m_PupFlashSelectAll, "FM_PUFallssel"}, {c.m_PupFlashErase, "FM_PUFdel"}};
    for (const auto& [action, key] : items) action->setText(t(key));

    // The toolbar buttons and the volume and position sliders. Each gets one catalogue text, used
    // twice below.
    const std::pair<QWidget*, const char*> hints[] = {
        {c.button_xqrecord, "FM_button_xqrecord"}, {c.button_hqrecord, "FM_button_hqrecord"},
        {c.button_sprecord, "FM_button_sprecord"}, {c.button_lprecord, "FM_button_lprecord"},
        {c.m_BtnPlay, "FM_button_play"}, {c.m_BtnPause, "FM_button_pause"}, {c.m_BtnStop, "FM_button_stop"},
        {c.m_BtnFileCut, "FM_button_cut"}, {c.m_BtnFileCopy, "FM_button_copy"}, {c.m_BtnFilePaste, "FM_button_paste"},
        {c.m_BtnConvert, "FM_buttoN_Convert"}, {c.m_BtnWaveEdit, "FM_button_wavedit"}, {c.m_BtnEmail, "FM_button_email"},
        {c.m_VolMixerSlider, "FM_trackbar_wavvolume"}, {c.m_SldPlayPosition, "FM_trackbar_position"},
        {c.m_BtnOneLevelUp, "FM_button_onelevelup"}, {c.m_BtnNewFolder, "FM_button_newfolder"},
        {c.m_BtnFileViewStyle, "FM_button_fileviewtype"}, {c.m_BtnFileToFlash, "FM_button_toflash"},
        {c.m_BtnFileToPC, "FM_button_tofile"}};
    // Most of these show only an icon: their hint is also the name screen readers announce.
    for (const auto& [widget, key] : hints) {
        widget->setToolTip(t(key));
        widget->setAccessibleName(t(key));
    }

    // Names of recordings and files are drawn in the catalogue's character set.
    const int charset = catalogue.charset();
    // The new font is built from the widget's current font, so the size and style set when the
    // window was built are kept.
    for (QWidget* w : std::initializer_list<QWidget*>{c.m_ScrFileName, c.m_EtDirectoryPath, c.m_TvPCFolderList,
                                                      c.m_LvPCFileList, c.m_TvFlashFolderList, c.m_LvFlashFileList})
        w->setFont(fontForCharset(w->font(), charset));
}

}  // namespace qbox::gui
