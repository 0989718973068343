// Names encoded for the card's fixed-width name fields: a field ends at its first 0xFF byte, and a
// name as listed at its first zero byte, so no stored character may encode to either.

#include <gtest/gtest.h>

#include <tuple>

#include "cardfs/flash_file_info.h"
#include "text/codepage.h"
#include "voice/voice_header.h"

using namespace qbox;

TEST(NameFieldEncoding, CharactersThatWouldEndTheFieldGetASubstitute) {
    const struct {
        const char* codePage;
        std::string name;      // UTF-8
        std::string stored;    // the field's bytes
        std::string listed;    // decoded again, as the list shows it
    } cases[] = {
        {"CP1252", "na\u00EFve caf\u00E9", "na\xEFve caf\xE9", "na\u00EFve caf\u00E9"},  // no 0xFF: unchanged
        {"CP1252", "Sm\u00FFth", "Sm\x9Fth", "Sm\u0178th"},                              // ÿ -> Ÿ
        {"CP1254", "\u00FFa", "\x9F" "a", "\u0178a"},
        {"CP1251", "\u0417\u0430\u044F\u0432\u043A\u0430", "\xC7\xE0\xDF\xE2\xEA\xE0",  // Заявка -> ЗаЯвка
         "\u0417\u0430\u042F\u0432\u043A\u0430"},
        {"CP1250", "a\u02D9b", "a?b", "a?b"},            // ˙ has no capital
        {"CP1256", "\u06D2x", "?x", "?x"},               // ے likewise
        {"CP932", "\u30C6\u30B9\u30C8", "\x83\x65\x83\x58\x83\x67", "\u30C6\u30B9\u30C8"},  // no byte of Shift-JIS is 0xFF
        {"CP1252", "\u20AC\u2122", "\x80\x99", "\u20AC\u2122"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.codePage) + " " + c.name);
        const std::string stored = encodeFromUtf8Cut(c.name, c.codePage, 127);
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(decodeToUtf8(stored, c.codePage), c.listed);
    }
    // The substitute counts in the cut like any character of its size.
    EXPECT_EQ(encodeFromUtf8Cut("\u044F\u044F\u044F", "CP1251", 2), "\xDF\xDF");
}

TEST(NameFieldEncoding, VoiceAndCardHeadersKeepTheWholeName) {
    // The header a PC file gets on the card, read back as the card list reads it.
    for (const auto& [codePage, file, listed] : {
             std::tuple<const char*, const char*, std::string>{"CP1251", "\u0417\u0430\u044F\u0432\u043A\u0430.wav",
                                                               "\u0417\u0430\u042F\u0432\u043A\u0430"},
             {"CP1252", "\u00FFes.dat", "\u0178es"},
         }) {
        SCOPED_TRACE(file);
        VoiceHeader header = blankVoiceHeader();
        MakeKestrelFileHeader(header, 0xFF, 0xFFFF, 0xFF, file, NonVoiceHeaderKind, codePage);
        tFLASHFILEINFO info;
        info.setFromCardHeader(header);
        EXPECT_EQ(decodeToUtf8(info.fileNameBytes(), codePage), listed);
    }
}
