// How one device run ended, as the table, the record and the supervisor's protocol tell it.
#pragma once

#include <optional>
#include <string_view>

namespace cli {

enum class RunOutcome {
    Succeeded,
    Failed,
    Stopped,  // by the user, half-written
    Unusable, // nothing was written: the device could not be opened or another one refused
};

// "succeeded", "failed", "stopped", "unusable": the record's and the protocol's names.
constexpr const char* OutcomeName(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::Succeeded:
        return "succeeded";
    case RunOutcome::Failed:
        return "failed";
    case RunOutcome::Stopped:
        return "stopped";
    case RunOutcome::Unusable:
        return "unusable";
    }
    return "failed";
}

inline std::optional<RunOutcome> OutcomeNamed(std::string_view name) {
    for (RunOutcome outcome :
         {RunOutcome::Succeeded, RunOutcome::Failed, RunOutcome::Stopped, RunOutcome::Unusable}) {
        if (name == OutcomeName(outcome)) {
            return outcome;
        }
    }
    return std::nullopt;
}

// "升级成功" or "升级失败,请重新升级".
constexpr const char* OutcomeText(RunOutcome outcome) {
    return outcome == RunOutcome::Succeeded ? "升级成功" : "升级失败,请重新升级";
}

} // namespace cli
