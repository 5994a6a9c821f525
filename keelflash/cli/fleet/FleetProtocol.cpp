/*
 * Writes the reports of a device process as tab-separated lines and reads them back. FormatReport
 * picks the Format overload for the report; ParseReport splits the line with Fields, then checks
 * the kind, the number of fields and each value. Both directions depend on the same words and
 * field order, so a change in Format needs its counterpart in ParseReport or ParseDone.
 */
#include "cli/fleet/FleetProtocol.h"

#include <charconv>
#include <vector>

namespace cli {

namespace {

constexpr std::string_view READY = "ready", REFUSED = "refused", PROGRESS = "progress",
                           DONE = "done", RECORDED = "recorded";

// A tab inside a text would add a field and a line break would end the report early, and
// ParseReport would then reject it.
std::string Field(std::string text) {
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

// Gives at least one field, even for an empty line, so ParseReport may call front(). Empty fields
// are kept: a tab at the end adds one. The views point into the caller's text and must not outlive
// it.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) {
            return fields;
        }
        line.remove_prefix(tab + 1);
    }
}

// The whole field as a number, or nothing.
template <typename Number> std::optional<Number> NumberIn(std::string_view field) {
    Number value{};
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // from_chars stops at the first character that does not fit, so "12x" gives 12 with end short
    // of the field. A value too large for Number sets error, as does a minus sign for an unsigned
    // type.
    if (error != std::errc() || end != field.data() + field.size() || field.empty()) {
        return std::nullopt;
    }
    return value;
}

// std::visit needs an overload for each kind in DeviceReport; a new kind without one does not
// compile.
struct Format {
    std::string operator()(const ReadyReport& r) const {
        return std::string(READY) + "\t" + Field(r.description);
    }
    std::string operator()(const RefusedReport& r) const {
        return std::string(REFUSED) + "\t" + Field(r.reason);
    }
    std::string operator()(const ProgressReport& r) const {
        return std::string(PROGRESS) + "\t" + std::to_string(r.steps) + "\t" +
               std::to_string(r.blocksSent);
    }
    std::string operator()(const RecordedReport& r) const {
        return std::string(RECORDED) + "\t" + (r.written ? "1" : "0");
    }
    std::string operator()(const DoneReport& r) const {
        const RunEnd& end = r.end;
        return std::string(DONE) + "\t" + OutcomeName(end.outcome) + "\t" +
               std::to_string(end.steps) + "\t" + std::to_string(end.blocksSent) + "\t" +
               std::to_string(end.lastStatus) + "\t" + std::to_string(end.failedBlock) + "\t" +
               (end.flashKept ? "1" : "0");
    }
};

std::optional<DeviceReport> ParseDone(const std::vector<std::string_view>& fields) {
    // The word itself and the six values after it.
    if (fields.size() != 7) {
        return std::nullopt;
    }
    const auto outcome = OutcomeNamed(fields[1]);
    const auto steps = NumberIn<unsigned>(fields[2]);
    const auto sent = NumberIn<unsigned>(fields[3]);
    const auto status = NumberIn<unsigned>(fields[4]);
    const auto failed = NumberIn<int>(fields[5]);
    if (!outcome || !steps || !sent || !status || !failed ||
        (fields[6] != "0" && fields[6] != "1")) {
        return std::nullopt;
    }
    DoneReport done;
    // Filled by position, in the order of RunEnd's members. Swapping two of the same type there,
    // such as steps and blocks sent, would compile and mix up the values.
    done.end = {*outcome, *steps, *sent, *status, *failed, fields[6] == "1"};
    return done;
}

} // namespace

std::string FormatReport(const DeviceReport& report) {
    return std::visit(Format{}, report) + "\n";
}

std::optional<DeviceReport> ParseReport(std::string_view line) {
    const std::vector<std::string_view> fields = Fields(line);
    const std::string_view kind = fields.front();
    if (kind == READY && fields.size() == 2) {
        return ReadyReport{std::string(fields[1])};
    }
    if (kind == REFUSED && fields.size() == 2) {
        return RefusedReport{std::string(fields[1])};
    }
    if (kind == PROGRESS && fields.size() == 3) {
        const auto steps = NumberIn<unsigned>(fields[1]);
        const auto sent = NumberIn<unsigned>(fields[2]);
        if (steps && sent) {
            return ProgressReport{*steps, *sent};
        }
        return std::nullopt;
    }
    if (kind == RECORDED && fields.size() == 2 && (fields[1] == "0" || fields[1] == "1")) {
        return RecordedReport{fields[1] == "1"};
    }
    if (kind == DONE) {
        return ParseDone(fields);
    }
    return std::nullopt;
}

} // namespace cli
