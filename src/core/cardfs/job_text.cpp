#include "cardfs/job_text.h"

#include <cmath>
#include <cstdio>

namespace qbox {

std::string formatThousands(double value, int decimals) {
    const bool negative = value < 0;
    if (negative) value = -value;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    std::string digits(buf);
    const size_t dot = digits.find('.');
    std::string whole = digits.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string() : digits.substr(dot);
    std::string grouped;
    for (size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0) grouped.push_back(',');
        grouped.push_back(whole[i]);
    }
    return (negative ? "-" : "") + grouped + fraction;
}

std::string fileCountText(long long index, long long count) {
    return std::to_string(index) + " of " + std::to_string(count) + " file(s)";
}

std::string totalKbytesText(double doneKb, double totalKb) {
    return "Total  " + formatThousands(doneKb) + " / " + formatThousands(totalKb) + " Kbyte(s)";
}

std::string totalKbytesTextOneSpace(double doneKb, double totalKb) {
    return "Total " + formatThousands(doneKb) + " / " + formatThousands(totalKb) + " Kbyte(s)";
}

std::string kbytesText(double doneKb, double totalKb) {
    return formatThousands(doneKb) + " / " + formatThousands(totalKb) + " Kbyte(s)";
}

std::string blocksText(long long done, long long total) {
    return std::to_string(done) + " / " + std::to_string(total) + " Blocks";
}

int percentOf(double done, double total) {
    if (!(total > 0)) return 0;
    const double p = std::trunc(done / total * 100.0);
    if (p < 0) return 0;
    if (p > 100) return 100;
    return int(p);
}

}  // namespace qbox
