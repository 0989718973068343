/*
 * Builds the progress window's texts by joining counts with fixed words; kilobyte counts go
 * through formatThousands with two decimals, and percentOf turns a done/total pair into a bar
 * position.
 */
#include "cardfs/job_text.h"

#include <cmath>

#include "cardfs/directory_text.h"

namespace qbox {

std::string fileCountText(long long index, long long count) {
    return std::to_string(index) + " of " + std::to_string(count) + " file(s)";
}

std::string totalKbytesText(double doneKb, double totalKb) {
    return "Total  " + formatThousands(doneKb, 2) + " / " + formatThousands(totalKb, 2) + " Kbyte(s)";
}

std::string totalKbytesTextOneSpace(double doneKb, double totalKb) {
    return "Total " + formatThousands(doneKb, 2) + " / " + formatThousands(totalKb, 2) + " Kbyte(s)";
}

std::string kbytesText(double doneKb, double totalKb) {
    return formatThousands(doneKb, 2) + " / " + formatThousands(totalKb, 2) + " Kbyte(s)";
}

std::string blocksText(long long done, long long total) {
    return std::to_string(done) + " / " + std::to_string(total) + " Blocks";
}

int percentOf(double done, double total) {
    // The negated test also catches a negative or NaN total, so no division by zero ever happens.
    if (!(total > 0)) return 0;
    // Truncation, not rounding: 2 of 3 gives 66.67, shown as 66, so 100 appears only once done
    // reaches total.
    const double p = std::trunc(done / total * 100.0);
    if (p < 0) return 0;
    if (p > 100) return 100;
    return int(p);
}

}  // namespace qbox
