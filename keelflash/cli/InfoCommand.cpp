// keelflash-cli info: loads a package as the window does and tells what an upgrade would send.
#include "Command.h"
#include "CommandPackage.h"
#include "FlashImageSummary.h"
#include "JsonText.h"
#include "PackageStatusText.h"

#include <cinttypes>
#include <cstdio>
#include <string>

namespace {

class InfoCommand final : public Command {
public:
    const char* Name() const override { return "info"; }
    const char* Help() const override {
        return "Load an upgrade package as the window does and show what an upgrade would send";
    }
    void AddOptions(CLI::App& command) override {
        command.add_option("PACKAGE", path_,
                           "Package file (default: Velmo905pro升级包.HEX in the current "
                           "directory, its name in UTF-8 or in GBK bytes)");
        command.add_flag("--json", json_,
                         "Print one JSON object; checksum diagnostics go to standard error");
    }
    ExitCode Run() override;

private:
    void PrintText(const CommandPackage& package, const FlashImageSummary& summary) const;
    void PrintJson(const CommandPackage& package, const FlashImageSummary& summary) const;

    std::string path_;
    bool json_ = false;
};

ExitCode InfoCommand::Run() {
    const CommandPackage package = LoadCommandPackage(path_, json_ ? stderr : stdout);
    FlashImageSummary summary;
    if (package.report.result == PackageLoadResult::Whole) {
        summary = SummarizeFlashImage(&package.report.writtenBlocks);
    }
    if (json_) {
        PrintJson(package, summary);
    } else {
        PrintText(package, summary);
    }
    if (!package.error.empty()) {
        PrintCommandError(package.error);
    }
    return package.code;
}

void InfoCommand::PrintText(const CommandPackage& package, const FlashImageSummary& summary) const {
    const PackageLoadReport& report = package.report;
    std::printf("%s\n", PackageStatusText(report.result));
    if (report.result != PackageLoadResult::Whole) {
        return;
    }
    std::printf("package: %s\n", report.path.c_str());
    std::printf("blocks to send: %u (of blocks 0 to %u)\n", summary.blocks,
                UPGRADE_BLOCK_COUNT - 1);
    for (const AddressRange& range : summary.ranges) {
        std::printf("  0x%06" PRIX32 "-0x%06" PRIX32 "\n", range.first, range.last);
    }
    std::printf("checksum errors: %" PRIu64 "\n", report.checksumErrors);
    if (summary.unsentData) {
        std::printf("warning: the package holds data at 0x%06X or above, which an upgrade "
                    "never sends\n",
                    UPGRADE_BLOCK_COUNT * 4096u);
    }
}

void InfoCommand::PrintJson(const CommandPackage& package, const FlashImageSummary& summary) const {
    const PackageLoadReport& report = package.report;
    std::string ranges;
    for (const AddressRange& range : summary.ranges) {
        ranges += (ranges.empty() ? "[" : ",[") + std::to_string(range.first) + "," +
                  std::to_string(range.last) + "]";
    }
    std::string damage = "null";
    if (report.result == PackageLoadResult::Damaged) {
        damage = JsonString(PackageDamageText(report.damage));
    }
    std::printf("{\"package\":%s,\"outcome\":\"%s\",\"status\":%s,\"blocks\":%u,\"ranges\":[%s],"
                "\"checksum_errors\":%" PRIu64 ",\"unsent_data\":%s,\"damage\":%s,"
                "\"stop_offset\":%s,\"error\":%s}\n",
                JsonString(report.path).c_str(), PackageLoadResultName(report.result),
                JsonString(PackageStatusText(report.result)).c_str(), summary.blocks,
                ranges.c_str(), report.checksumErrors, summary.unsentData ? "true" : "false",
                damage.c_str(),
                report.result == PackageLoadResult::Damaged &&
                        report.damage != PackageDamage::MissingEndRecord
                    ? std::to_string(report.stopOffset).c_str()
                    : "null",
                package.error.empty() ? "null" : JsonString(package.error).c_str());
}

} // namespace

std::unique_ptr<Command> MakeInfoCommand() { return std::make_unique<InfoCommand>(); }
