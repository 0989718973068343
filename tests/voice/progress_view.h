#pragma once
// Views of what a job showed in the progress window, taken from the fake JobUi's call record.

#include <string>
#include <vector>

#include "support/fake_job_ui.h"

namespace qbox::test {

inline std::vector<std::string> titles(const FakeJobUi& ui) {
    std::vector<std::string> out;
    for (const auto& c : ui.callsOf(UiCall::Kind::ProgressTitle)) out.push_back(c.message.textKey);
    return out;
}

inline std::vector<std::string> labels(const FakeJobUi& ui, UiCall::Kind kind) {
    std::vector<std::string> out;
    for (const auto& c : ui.callsOf(kind)) out.push_back(c.text);
    return out;
}

inline std::vector<int> gauges(const FakeJobUi& ui, UiCall::Kind kind) {
    std::vector<int> out;
    for (const auto& c : ui.callsOf(kind)) out.push_back(c.value);
    return out;
}

}  // namespace qbox::test
