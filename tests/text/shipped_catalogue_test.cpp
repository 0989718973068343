// The catalogues shipped with Quillbox, loaded with the real loader: every key the programs use
// has a text in every language, no file carries a key twice or a key nobody reads, and the
// texts decode in the code page their "Charset" names.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "text/catalogue.h"

using namespace qbox;

namespace {

// Every catalogue key the programs read.
constexpr std::string_view KeysTheProgramUses[] = {
    // Main window
    "FM_PDtitlefile", "FM_PDedit", "FM_PDconvert", "FM_PDmail", "FM_PDexit", "FM_PDtitlememory",
    "FM_PDflashformat", "FM_PDtitlehelp", "FM_PDhelp", "FM_PUHplay", "FM_PUHpause", "FM_PUHstop",
    "FM_PUHopen", "FM_PUHconvert", "FM_PUHedit", "FM_PUHmail", "FM_PUHcut", "FM_PUHcopy", "FM_PUHpaste",
    "FM_PUHallssel", "FM_PUHdel", "FM_PUHattr", "FM_PUHrename", "FM_PUHrefresh", "FM_PUFplay",
    "FM_PUFpause", "FM_PUFstop", "FM_PUFup", "FM_PUFdown", "FM_PUFupload", "FM_PUFallssel", "FM_PUFdel",
    "FM_button_xqrecord", "FM_button_hqrecord", "FM_button_sprecord", "FM_button_lprecord",
    "FM_button_play", "FM_button_pause", "FM_button_stop", "FM_trackbar_wavvolume", "FM_trackbar_position",
    "FM_buttoN_Convert", "FM_button_wavedit", "FM_button_email", "FM_button_onelevelup",
    "FM_button_newfolder", "FM_button_fileviewtype", "FM_button_cut", "FM_button_copy", "FM_button_paste",
    "FM_button_toflash", "FM_button_tofile", "FM_kind_errormsg0", "FM_kind_errormsg1", "FM_kind_errormsg2",
    "FM_text_system_errmsg0", "FM_text_system_errmsg2", "FM_text_system_errmsg3", "FM_text_system_errmsg5",
    "FM_text_system_errmsg6", "FM_text_system_errmsg7", "FM_text_system_errmsg10",
    "FM_text_system_errmsg11", "FM_text_system_errmsg12", "FM_text_pen_errmsg0", "FM_text_pen_errmsg1",
    "FM_text_pen_errmsg2", "FM_text_pen_errmsg3", "FM_text_pen_errmsg4", "FM_text_pen_errmsg5",
    "FM_text_pen_errmsg6", "FM_text_pen_errmsg7", "FM_text_pen_errmsg8", "FM_text_pen_errmsg10",
    "FM_text_pen_errmsg11", "FM_text_pen_errmsg12", "FM_text_pen_errmsg13", "FM_text_pen_errmsg14",
    "FM_text_pen_errmsg15", "FM_Caption_title0",
    "FM_Caption_title1", "FM_Caption_title2", "FM_Caption_title3", "FM_Caption_title4", "FM_Caption_title5",
    "FM_Caption_title8", "FM_Caption_text0", "FM_Caption_text1", "FM_Caption_text2", "FM_Caption_text3",
    "FM_Caption_text4", "FM_msg_dlg0", "FM_msg_dlg1", "FM_msg_dlg2", "FM_msg_dlg3",
    // Main window: card reader menu, card usage map, reader messages
    "FM_PDtitlereader", "FM_PDinsertcard", "FM_PDejectcard", "FM_PDusagemap", "FM_map_title", "FM_map_free",
    "FM_map_used", "FM_map_bad", "FM_map_system", "FM_text_reader_errmsg0", "FM_text_reader_errmsg1",
    "FM_text_reader_errmsg2",
    // Recording messages
    "FM_text_record_errmsg0", "FM_text_record_errmsg1", "FM_text_record_errmsg2", "FM_text_record_errmsg3",
    "FM_text_record_errmsg4", "FM_text_record_errmsg5", "FM_text_record_msg0", "FM_text_record_msg1",
    // PC file browser
    "FM_pc_place_home", "FM_pc_place_voice", "FM_pc_place_root", "FM_pc_newfolder", "FM_pc_column_name",
    "FM_pc_column_size", "FM_pc_column_type", "FM_pc_column_modified", "FM_Caption_pastetitle",
    "FM_text_pc_errmsg0", "FM_text_pc_errmsg1", "FM_text_pc_errmsg2", "FM_text_pc_errmsg3", "FM_text_pc_errmsg4",
    "FM_text_pc_errmsg5", "FM_text_pc_errmsg6", "FM_text_pc_msg0", "FM_text_pc_msg1", "FM_text_pc_msg2",
    "FM_text_pc_msg3", "FM_Caption_droptitle", "FM_text_pc_why0", "FM_text_pc_why1", "FM_text_pc_why2",
    "FM_text_pc_why3", "FM_text_pc_why4", "FM_text_pc_why5", "FM_text_pc_why6", "FM_text_pc_why7", "FM_text_pc_why8",
    "FM_text_pc_why9", "FM_text_pc_why10", "FM_text_pc_why11", "FM_text_pc_why12", "FM_text_pc_why13", "FM_text_pc_why14",
    // Drops
    "FM_text_drop_errmsg0",
    // E-mail
    "FEM_mail_errmsg0", "FEM_mail_errmsg1", "FEM_mail_errmsg2", "FEM_mail_errmsg6",
    // Progress window
    "FP_button_cancel",
    // Conversion dialog
    "FC_GroupBox_Compression", "FC_GroupBox_Fileoption", "FC_CheckBox_overwrite", "FC_label_outputfolder",
    "FC_button_cancel", "FC_button_go",
    // Wave editor
    "FE_label_view", "FE_label_edit", "FE_PDtitlefile", "FE_PDopenedit", "FE_PDsaveas",
    "FE_PDClosedownfile", "FE_PDopenview", "FE_PDCloseupfile", "FE_PDexit", "FE_PDtitleedit", "FE_PDundo",
    "FE_PDresetundo", "FE_PDblocksave", "FE_PDcut", "FE_PDtrim", "FE_PDblockcopy", "FE_PDblockpaste",
    "FE_PDselectallswitch", "FE_PDinsertblank", "FE_PDscaleup", "FE_PDscaledown", "FE_PDscalereset",
    "FE_PDsamewidthwindow", "FE_PDtitleview", "FE_PUvolumepopupnew", "FE_PUvolumepopupdelete",
    "FE_PUMarkerpopupAddMarker", "FE_PUMarkerpopupdelete", "FE_PUMarkerpopupalldelete",
    "FE_PUSelectionPopupzoom", "FE_PUSelectionPopupClearselection", "FE_PUSelectionPopupPlay",
    "FE_button_play", "FE_button_pause", "FE_button_stop", "FE_CheckBox_repeat", "FE_trackbar_wavvolume",
    "FE_button_openupfile", "FE_button_upclose", "FE_button_upblocksave", "FE_button_viewcopy",
    "FE_button_normalrange", "FE_button_opendownfile", "FE_button_downclose", "FE_button_saveas",
    "FE_button_downblocksave", "FE_button_copy", "FE_button_cut", "FE_button_trim", "FE_button_paste",
    "FE_button_oneblank", "FE_button_scaleup", "FE_button_scaledown", "FE_button_reset", "FE_button_envelope",
    "FE_button_cancel",
    "FE_kind_wavemsg0", "FE_kind_wavemsg1", "FE_wav_msg0", "FE_wav_msg1", "FE_wav_msg2", "FE_wav_msg3",
    "FE_wav_msg4", "FE_wav_msg5", "FE_wav_msg6", "FE_wav_msg7", "FE_wav_msg8", "FE_wav_msg9",
    "FE_wav_msg10", "FE_wav_msg11", "FE_wav_msg12", "FE_wav_msg13", "FE_wav_msg14", "FE_wav_msg15",
    "FE_wav_msg16", "FE_wav_msg17", "FE_wav_msg18", "FE_wav_msg19",
};

// Pairs a shipped file with the value charset() must report and one text whose exact UTF-8 shows
// the file was decoded in the right code page.
struct ShippedCatalogue {
    const char* file;  // within the source tree
    // 0 and 1 both give CP1252, and 128 gives CP932.
    int charset;
    // One text in the file's own language: it only comes out right in the right code page.
    std::string_view sampleKey;
    // The expected UTF-8 bytes; decoding in another code page would turn the non-ASCII bytes into
    // other characters or U+FFFD.
    std::string_view sampleText;
};

// The first entry is the reference for AllLanguagesDefineTheSameKeysOnce: every other file's key
// set is compared with it both ways.
constexpr ShippedCatalogue ShippedCatalogues[] = {
    {"share/QTX-212.ini", 0, "FM_PDtitlefile", "&File"},
    {"share/ja/QTX-212.ini", 128, "FM_PDtitlefile", "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB(&F)"},  // ファイル(&F)
};

// Paths are relative to QBOX_SOURCE_DIR, so the tests read the catalogues where they sit in the
// source tree.
std::filesystem::path sourcePath(const char* file) { return std::filesystem::path(QBOX_SOURCE_DIR) / file; }

// The keys of section "Messages" as written, repeats included: the loader keeps the first of two
// equal keys, so a repeated key would silently hide the later text.
std::vector<std::string> writtenMessageKeys(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> keys;
    bool inMessages = false;
    for (std::string line; std::getline(in, line);) {
        // Binary mode keeps the \r of CRLF line ends, so it is stripped here to give CRLF and LF
        // files the same keys.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only a ; in the very first column makes a comment; a line with leading blanks is treated
        // like any other line.
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            // Only an exact "[Messages]" header, in this case and with no blanks, turns the scan
            // on; any other header turns it off, so keys under [Character] are never counted.
            inMessages = line == "[Messages]";
            continue;
        }
        const size_t eq = line.find('=');
        // Lines before any section, in other sections, or without '=' are not keys.
        if (!inMessages || eq == std::string::npos) continue;
        // The key ends at the first '=', so a value containing '=' does not change it; trailing
        // blanks and tabs are trimmed, so "FM_PDexit  =x" gives FM_PDexit.
        std::string key = line.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        // Repeats are kept so the caller can see them.
        keys.push_back(key);
    }
    return keys;
}

}  // namespace

// Each shipped file must load, report its charset and decode the sample text, and then every used
// key must have a non-empty text with no U+FFFD in it.
TEST(ShippedCatalogue, EveryKeyHasATextThatDecodes) {
    for (const auto& shipped : ShippedCatalogues) {
        SCOPED_TRACE(shipped.file);
        const Catalogue c = Catalogue::load(sourcePath(shipped.file));
        ASSERT_TRUE(c.loaded());
        EXPECT_EQ(c.charset(), shipped.charset);
        EXPECT_EQ(c.text(shipped.sampleKey), shipped.sampleText);
        for (const auto key : KeysTheProgramUses) {
            // A missing key is reported once by name and skipped, so it does not also fail the
            // checks on its text below.
            if (!c.has(key)) {
                ADD_FAILURE() << key << " is missing";
                continue;
            }
            const std::string text = c.text(key);
            EXPECT_FALSE(text.empty()) << key << " is empty";
            // "\xEF\xBF\xBD" is U+FFFD in UTF-8, which decodeToUtf8 puts in for undefined or
            // incomplete bytes, as the code page tests show.
            EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << key << " does not decode: " << text;
        }
    }
}

// Works on the keys as written, not as loaded: each file's [Messages] keys must be unique and all
// in KeysTheProgramUses, and all files must hold the same key set.
TEST(ShippedCatalogue, AllLanguagesDefineTheSameKeysOnce) {
    // count(key) converts each std::string key to a string_view for the lookup.
    const std::set<std::string_view> used(std::begin(KeysTheProgramUses), std::end(KeysTheProgramUses));
    std::vector<std::set<std::string>> keysPerFile;
    for (const auto& shipped : ShippedCatalogues) {
        SCOPED_TRACE(shipped.file);
        std::set<std::string> keys;
        for (const auto& key : writtenMessageKeys(sourcePath(shipped.file))) {
            // insert's second is false when the key was already seen in this file, which is
            // exactly a repeat.
            EXPECT_TRUE(keys.insert(key).second) << key << " is written twice";
            EXPECT_TRUE(used.count(key)) << key << " is not a key the programs read";
        }
        keysPerFile.push_back(std::move(keys));
    }
    // Each file from the second on is compared with the first in both directions: a = 0 checks
    // that the first file's keys are in file i, and a = i checks that file i's keys are in the
    // first. With the two shipped catalogues this runs once, for i = 1, and the message names the
    // file that holds the lone key.
    for (size_t i = 1; i < keysPerFile.size(); ++i)
        for (size_t a : {size_t{0}, i})
            for (const auto& key : keysPerFile[a])
                EXPECT_TRUE(keysPerFile[a == 0 ? i : 0].count(key))
                    << key << " is in " << ShippedCatalogues[a].file << " only";
}
