// keelflash-cli info: loads a package as the window does and tells what an upgrade would send.
#include "cli/frame/Command.h"
#include "cli/frame/CommandPackage.h"
#include "cli/info/InfoFacts.h"
#include "cli/os/ConsoleText.h"
#include "digest/UpgradeDigests.h"
#include "fileio/QuotedPath.h"
#include "link/UpgradeRun.h"
#include "package/PackageStatusText.h"

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace cli {

namespace {

// Shows one loaded package in two forms that share the same facts: Run loads the package and
// gathers InfoFacts, then either TextOf or JsonOf renders them into a single string, and only that
// finished string is written. The renderers print nothing themselves, so write errors are dealt
// with in Run alone.
class InfoCommand final : public Command {
public:
    const char* Name() const override { return "info"; }
    const char* Help() const override {
        return "Load an upgrade package as the window does and show what an upgrade would send";
    }
    void AddOptions(CLI::App& command) override {
        AddPackageArgument(command, m_path, PACKAGE_ARGUMENT_HELP);
        command.add_flag("--json", m_json,
                         "Print one JSON object; checksum diagnostics go to standard error");
    }
    CommandResult Run() override;

private:
    std::string m_path;
    bool m_json = false;
};

// Any result but Whole returns early with the status words. Everything below that return therefore
// counts on a whole package, including framesSha256, which is dereferenced without a test:
// GatherInfoFacts has to set it for every whole package.
std::string TextOf(const CommandPackage& package, const InfoFacts& facts) {
    const PackageLoadReport& report = package.report;
    if (report.result != PackageLoadResult::Whole) {
        // The window's own words for a failure, as the window would show them.
        std::string text = std::string(PackageStatusText(report.result)) + "\n";
        // Only a damaged package whose digest was obtained is identified by path and SHA-256; for
        // other failures the status words stand alone.
        if (report.result == PackageLoadResult::Damaged && facts.packageSha256) {
            text += "package: " + fileio::QuotedPath(report.path) + "\n";
            text += "package SHA-256: " + *facts.packageSha256 + "\n";
        }
        return text;
    }
    std::string text = "the package is whole: an upgrade can start\n";
    text += "package: " + fileio::QuotedPath(report.path) + "\n";
    // The order of the tests matters: a lookup text wins over any encoding, and the null encoding
    // must be ruled out before strcmp reads it.
    if (!facts.name.lookup.empty()) {
        text += "name: " + facts.name.lookup + "\n";
    } else if (facts.name.encoding == nullptr) {
        text += "name: neither UTF-8 nor GBK\n";
    } else if (std::strcmp(facts.name.encoding, "GBK") == 0) {
        text += "name: GBK, in UTF-8 " + fileio::QuotedPath(facts.name.utf8) + "\n";
    } else {
        text += "name: UTF-8\n";
    }
    if (facts.packageSha256) {
        text += "package SHA-256: " + *facts.packageSha256 + "\n";
    }
    text += FormatText("blocks to send: %u (of blocks 0 to %u)\n", facts.summary.blocks,
                       FIRST_BLOCK_SENT);
    // Six hex digits hold any address of a 16 MiB image, so the columns line up: a range starting
    // at 0x1000 is shown as 0x001000.
    for (const AddressRange& range : facts.summary.ranges) {
        text += FormatText("  0x%06" PRIX32 "-0x%06" PRIX32 "\n", range.first, range.last);
    }
    // Without data bytes there is no lowest or highest address to show, so the range is left out.
    if (report.dataBytes == 0) {
        text += "data: none\n";
    } else {
        text += FormatText("data: 0x%06" PRIX32 "-0x%06" PRIX32 ", %" PRIu64 " bytes written\n",
                           report.lowestAddress, report.highestAddress, report.dataBytes);
    }
    // Indexed by record type, so the order is fixed and recordsByType may have no more entries
    // than there are words here.
    static const char* const TYPE_WORDS[] = {"data",
                                             "end of file",
                                             "extended segment address",
                                             "start segment address",
                                             "extended linear address",
                                             "start linear address"};
    text += "records:";
    // The space comes from the format and the comma from each entry after the first, giving for
    // instance "records: data (00) 12, end of file (01) 1". Types with a count of zero are listed
    // too.
    for (size_t type = 0; type < report.recordsByType.size(); ++type) {
        text += FormatText("%s %s (%02zX) %" PRIu64, type == 0 ? "" : ",", TYPE_WORDS[type], type,
                           report.recordsByType[type]);
    }
    text += "\n";
    text += FormatText("checksum errors: %" PRIu64 "\n", report.checksumErrors);
    text += FormatText("frames SHA-256: %s (%" PRIu64 " bytes: %u block writes, then the finishing "
                       "command)\n",
                       facts.framesSha256->c_str(), facts.frameBytes, facts.summary.blocks);
    // Milliseconds are split into seconds and a zero-padded remainder: 61005 becomes 61.005, where
    // without the padding it would read 61.5.
    text +=
        FormatText("upgrade time: %" PRIu64 ".%03" PRIu64 " s at least, in the fixed pauses of a "
                   "run with no repeated block\n",
                   facts.upgradePauseMs / 1000, facts.upgradePauseMs % 1000);
    for (const std::string& warning : facts.warnings) {
        text += "warning: " + warning + "\n";
    }
    return text;
}

// Both branches are made JSON values explicitly, because the conditional operator needs one common
// type for the string and the null.
nlohmann::ordered_json OrNull(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Sets the same top-level keys whatever the outcome, with null where a value does not apply, so a
// script can read a key without first testing for it. The ordered type keeps the keys in the order
// they are assigned here.
std::string JsonOf(const CommandPackage& package, const InfoFacts& facts) {
    const PackageLoadReport& report = package.report;
    const bool whole = report.result == PackageLoadResult::Whole;
    using Json = nlohmann::ordered_json;
    Json ranges = Json::array();
    for (const AddressRange& range : facts.summary.ranges) {
        // Two numbers in braces become an array, not an object: 0x1000 to 0x1FFF is written as
        // [4096,8191].
        ranges.push_back({range.first, range.last});
    }
    Json json;
    json["package"] = report.path;
    json["outcome"] = PackageLoadResultName(report.result);
    json["status"] = PackageStatusText(report.result);
    json["blocks"] = facts.summary.blocks;
    json["ranges"] = ranges;
    json["checksum_errors"] = report.checksumErrors;
    json["unsent_data"] = facts.summary.unsentData;
    json["damage"] = report.result == PackageLoadResult::Damaged
                         ? Json(PackageDamageText(report.damage))
                         : Json(nullptr);
    // An offset is given only for damage found at some place in the file; a missing end record
    // gets null.
    json["stop_offset"] = report.result == PackageLoadResult::Damaged &&
                                  report.damage != PackageDamage::MissingEndRecord
                              ? Json(report.stopOffset)
                              : Json(nullptr);
    json["error"] = package.failure ? Json(package.failure->text) : Json(nullptr);

    json["package_hex"] = HexBytes(report.path);
    json["name_encoding"] = facts.name.encoding ? Json(facts.name.encoding) : Json(nullptr);
    json["name_utf8"] = facts.name.encoding ? Json(facts.name.utf8) : Json(nullptr);
    json["name_lookup"] = facts.name.lookup.empty() ? Json(nullptr) : Json(facts.name.lookup);
    json["stop_line"] = report.stopLine != 0 ? Json(report.stopLine) : Json(nullptr);
    json["package_sha256"] = OrNull(facts.packageSha256);
    // The addresses need a whole package that also wrote something. The byte count below needs
    // only a whole one, so a package without data gives data_bytes 0 beside null addresses.
    const bool data = whole && report.dataBytes != 0;
    json["data_first"] = data ? Json(report.lowestAddress) : Json(nullptr);
    json["data_last"] = data ? Json(report.highestAddress) : Json(nullptr);
    json["data_bytes"] = whole ? Json(report.dataBytes) : Json(nullptr);
    Json records;
    for (size_t type = 0; type < report.recordsByType.size(); ++type) {
        records[RECORD_TYPE_NAMES[type]] = report.recordsByType[type];
    }
    // The counts are collected in any case but shown only for a whole package, since those of a
    // load that stopped early would cover part of the file.
    json["records"] = whole ? records : Json(nullptr);
    json["frames_sha256"] = OrNull(facts.framesSha256);
    json["frame_bytes"] = whole ? Json(facts.frameBytes) : Json(nullptr);
    json["upgrade_pause_ms"] = whole ? Json(facts.upgradePauseMs) : Json(nullptr);
    Json folded = Json::array();
    for (const FoldedData& entry : report.folded) {
        // Each braced pair starts with a string, which makes the JSON library build an object here
        // rather than an array of arrays.
        folded.push_back({{"extended_address", entry.extendedAddress},
                          {"intended_first", entry.intendedFirst},
                          {"intended_last", entry.intendedLast},
                          {"lands_first", entry.landsFirst},
                          {"lands_last", entry.landsLast}});
    }
    json["folded"] = folded;
    json["folded_more"] = report.foldedMore;
    json["warnings"] = facts.warnings;
    // Bytes that are no UTF-8 (a GBK name) become U+FFFD; package_hex keeps them.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

CommandResult InfoCommand::Run() {
    // A reader that went away (`| true`) is a failed write like any other, answered as export
    // answers it: one line and its exit status, not a silent death by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // Declared outside the load because it is handed to LoadCommandPackage and used again by
    // GatherInfoFacts; it has to outlive both calls.
    keelflash::Sha256Thread fileDigest;
    // With --json the diagnostics must stay off standard output, or the one object there would no
    // longer parse.
    const CommandPackage package =
        LoadCommandPackage(m_path, m_json ? stderr : stdout, &fileDigest);
    // The frames are hashed while the file's digest is finished on its own thread.
    const InfoFacts facts = GatherInfoFacts(package, fileDigest);
    const std::string out = m_json ? JsonOf(package, facts) : TextOf(package, facts);

    // A script's `info --json > result.json` on a full disk must not succeed with an empty file.
    errno = 0;
    // The flush brings out errors that buffering would hide until exit, and ferror also catches an
    // earlier failed write to the same stream, such as a diagnostic line in text mode.
    const bool written =
        PutText(stdout, out) != EOF && std::fflush(stdout) == 0 && !std::ferror(stdout);
    // The sticky error flag may be set while this write leaves errno at 0. The reason then comes
    // from the earlier diagnostics write, or is EIO, so that strerror never gets 0 and reports
    // success.
    const int writeError = errno != 0                      ? errno
                           : package.diagnosticsError != 0 ? package.diagnosticsError
                                                           : EIO;
    // The report has been printed by now, so a package that failed to load still yields its text
    // or JSON object along with the failing exit status.
    if (package.failure) {
        return *package.failure; // the package's own outcome wins over a failed write
    }
    if (!written) {
        return Failure(ExitCode::CannotWrite, std::string("cannot write to standard output: ") +
                                                  std::strerror(writeError));
    }
    return ExitCode::Done;
}

} // namespace

std::unique_ptr<Command> MakeInfoCommand() {
    return std::make_unique<InfoCommand>();
}

} // namespace cli
