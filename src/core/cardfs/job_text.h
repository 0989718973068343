#pragma once
// The built-in texts of the card jobs' progress window: file counts, byte and block counts.
// Kilobyte counts ("%n") have thousands separators and two decimals, as the directory texts.

#include <string>

namespace qbox {

// "%d of %d file(s)"
std::string fileCountText(long long index, long long count);
// "Total  %n / %n Kbyte(s)" (two spaces after "Total", as the write and delete jobs show it)
std::string totalKbytesText(double doneKb, double totalKb);
// "Total %n / %n Kbyte(s)" (one space, as the read job shows it per block)
std::string totalKbytesTextOneSpace(double doneKb, double totalKb);
// "%n / %n Kbyte(s)"
std::string kbytesText(double doneKb, double totalKb);
// "%d / %d Blocks"
std::string blocksText(long long done, long long total);
// Per cent of done in total, truncated and kept within 0..100 (0 when total is 0).
int percentOf(double done, double total);

}  // namespace qbox
