#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "job_ui.h"
#include "text/catalogue.h"
#include "text/codepage.h"
#include "text/ini_file.h"

using namespace qbox;

TEST(IniFile, ParsesValuesCommentsAndCaseRules) {
    const auto ini = IniFile::parse(
        "; leading comment\r\n"
        "[messages]\r\n"
        "Key=one, two, three\r\n"
        "key=lower\r\n"
        "  Spaced  =  padded value  \n"
        "Quoted=\"  kept  \"\n"
        "Key=second occurrence ignored\n"
        "Empty=\n"
        "no equals sign\n"
        "[Other]\nKey=other\n");
    EXPECT_EQ(ini.value("Messages", "Key"), "one, two, three");  // section names ignore case
    EXPECT_EQ(ini.value("Messages", "key"), "lower");            // keys do not
    EXPECT_EQ(ini.value("Messages", "Spaced"), "padded value");
    EXPECT_EQ(ini.value("Messages", "Quoted"), "  kept  ");
    EXPECT_EQ(ini.value("Messages", "Empty"), "");
    EXPECT_EQ(ini.value("Messages", "KEY"), std::nullopt);
    EXPECT_EQ(ini.value("Other", "Key"), "other");
}

TEST(IniFile, SaveAndReloadRoundTrips) {
    const auto path = std::filesystem::temp_directory_path() / "qbox_ini_roundtrip.ini";
    IniFile ini;
    ini.set("Region", "Start", "12,34");
    ini.set("Region", "End", "99");
    ini.set("Region", "Start", "56,78");
    // Values that reading would change unless they are written quoted.
    const std::string awkward[] = {" : leading blank", "trailing blank\t", "\"quoted\"", "\"\"", "\"", "a \"b\" c"};
    for (size_t i = 0; i < std::size(awkward); ++i) ini.set("Texts", "k" + std::to_string(i), awkward[i]);
    ASSERT_TRUE(ini.save(path));
    const auto back = IniFile::load(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value("Region", "Start"), "56,78");
    EXPECT_EQ(back->value("Region", "End"), "99");
    for (size_t i = 0; i < std::size(awkward); ++i) EXPECT_EQ(back->value("Texts", "k" + std::to_string(i)), awkward[i]);
    // An unnamed section after a named one keeps its entries to itself.
    const auto sections = IniFile::parse("[A]\nx=1\n[]\ny=2\n");
    const auto reread = IniFile::parse(sections.serialize());
    EXPECT_EQ(reread.value("A", "y"), std::nullopt);
    EXPECT_EQ(reread.value("", "y"), "2");
    std::filesystem::remove(path);
}

TEST(Catalogue, EmptyCatalogueHasOnlyTheFourDefaults) {
    const Catalogue c = Catalogue::load("/nonexistent/QTX-212.ini");
    EXPECT_FALSE(c.loaded());
    EXPECT_EQ(c.charset(), 1);
    EXPECT_EQ(c.text("FP_button_cancel"), "&Cancel");
    EXPECT_EQ(c.text("FE_button_cancel"), "Cancel");
    EXPECT_EQ(c.text("FE_kind_wavemsg0"), "WAV file error");
    EXPECT_EQ(c.text("FE_kind_wavemsg1"), "WAV file warning");
    EXPECT_EQ(c.text("FM_msg_dlg0"), "");
    // A box without a catalogue: empty text, the application title as caption.
    const Message m = Message::box("FM_kind_errormsg1", "FM_text_pen_errmsg5");
    EXPECT_EQ(renderText(c, m), "");
    EXPECT_EQ(renderCaption(c, m), ApplicationTitle);
}

TEST(Catalogue, DecodesTextsInTheCodePageOfCharset) {
    // "Charset" 128 is Japanese: the texts are CP932 bytes ("\x83\x65\x83\x58\x83\x67" is テスト).
    const Catalogue ja = Catalogue::fromText("[Character]\nCharset=128\n[Messages]\nFM_msg_dlg0=\x83\x65\x83\x58\x83\x67\n");
    EXPECT_EQ(ja.charset(), 128);
    EXPECT_STREQ(ja.codePage(), "CP932");
    EXPECT_EQ(ja.text("FM_msg_dlg0"), "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88");

    // Without "Charset" the default is 1 (CP1252): 0xE9 is é. A catalogue key overrides a default.
    const Catalogue en = Catalogue::fromText("[Messages]\nFM_msg_dlg1=caf\xE9\nFP_button_cancel=Stop\n");
    EXPECT_EQ(en.charset(), 1);
    EXPECT_EQ(en.text("FM_msg_dlg1"), "caf\xC3\xA9");
    EXPECT_EQ(en.text("FP_button_cancel"), "Stop");
}

TEST(Catalogue, MessagePartsAroundTheCatalogueText) {
    const Catalogue c = Catalogue::fromText("[Messages]\nFM_text_system_errmsg5=could not be read\n");
    EXPECT_EQ(renderText(c, Message::key("FM_text_system_errmsg5", "memo.wav : ")), "memo.wav : could not be read");
    EXPECT_EQ(renderText(c, Message::plainText("Voice-Recorder model doesn't match")),
              "Voice-Recorder model doesn't match");
}

TEST(CodePage, DecodeAndEncodeReplaceWhatCannotBeMapped) {
    EXPECT_EQ(decodeToUtf8("abc\xE9", "CP1252"), "abc\xC3\xA9");
    // 0x81 is undefined in CP1252; a lone CP932 lead byte at the end is incomplete.
    EXPECT_EQ(decodeToUtf8("a\x81z", "CP1252"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(decodeToUtf8("x\x83", "CP932"), "x\xEF\xBF\xBD");
    EXPECT_EQ(encodeFromUtf8("caf\xC3\xA9", "CP1252"), "caf\xE9");
    EXPECT_EQ(encodeFromUtf8("\xE3\x83\x86!", "CP1252"), "?!");
    EXPECT_EQ(encodeFromUtf8("bad\xFFutf", "CP1252"), "bad?utf");
    // Cutting to a field width never splits a character: テ is two bytes in CP932.
    EXPECT_EQ(encodeFromUtf8Cut("ab\xE3\x83\x86", "CP932", 3), "ab");
    EXPECT_EQ(encodeFromUtf8Cut("ab\xE3\x83\x86", "CP932", 4), "ab\x83\x65");
    EXPECT_STREQ(codePageForCharset(0), "CP1252");
    EXPECT_STREQ(codePageForCharset(204), "CP1251");
}
