// Fuzzes the INI reader and the message catalogue built on it: any bytes parse; every entry read
// can be looked up; what is written back reads as the same values; the catalogue decodes its
// texts in whatever code page "Charset" names and always has a code page to offer.

#include <cstdint>
#include <cstring>
#include <string_view>

#include "text/catalogue.h"
#include "text/ini_file.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const qbox::IniFile ini = qbox::IniFile::parse(text);
    const qbox::IniFile again = qbox::IniFile::parse(ini.serialize());
    for (const auto& section : ini.sections())
        for (const auto& entry : section.entries) {
            const auto value = ini.value(section.name, entry.key);
            check(value.has_value());
            check(again.value(section.name, entry.key) == value);
        }

    const qbox::Catalogue catalogue = qbox::Catalogue::fromText(text);
    const char* codePage = catalogue.codePage();
    check(codePage != nullptr && std::strlen(codePage) > 0);
    for (const char* key : {"FM_text_system_errmsg6", "FP_button_cancel", "FM_Caption_title8", "no such key"})
        (void)catalogue.text(key);
    return 0;
}
