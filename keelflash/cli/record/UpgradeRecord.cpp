#include "UpgradeRecord.h"

#include "CommandPackage.h"
#include "QuotedPath.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace {

// "2026-12-20T12:34:56.789Z"
std::string UtcTime(std::chrono::system_clock::time_point when) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[40];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(ms % 1000));
    return text;
}

std::string Quad(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

} // namespace

std::string RecordLine(const RunRecord& record) {
    nlohmann::ordered_json line = {
        {"started", UtcTime(record.started)},
        {"ended", UtcTime(record.ended)},
        {"seconds", std::chrono::duration<double>(record.ended - record.started).count()},
        {"device", record.device},
        {"serial", record.serial},
        {"vendor", Quad(record.vendor)},
        {"product", Quad(record.product)},
        {"package", record.package.path},
        {"package_sha256", record.package.sha256},
        {"package_sha256_of", record.package.sha256OfWholeFile ? "whole_file" : "bytes_read"},
        {"package_bytes_read", record.package.bytesRead},
        {"sent_sha256", record.package.sentSha256},
        {"blocks_sent", record.end.blocksSent},
        {"outcome", OutcomeName(record.end.outcome)},
        {"exit_status", record.exitStatus},
    };
    // Where a run was under way: the link status it ended with, and the block it ended at.
    const bool ranAndEnded =
        record.end.outcome == RunOutcome::Failed || record.end.outcome == RunOutcome::Stopped;
    line["last_link_status"] = ranAndEnded ? nlohmann::ordered_json(record.end.lastStatus)
                                           : nlohmann::ordered_json(nullptr);
    line["failed_block"] = ranAndEnded && record.end.failedBlock >= 0
                               ? nlohmann::ordered_json(record.end.failedBlock)
                               : nlohmann::ordered_json(nullptr);
    if (!record.reason.empty())
        line["reason"] = record.reason;
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

RecordFile::~RecordFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string RecordFile::Open(const std::string& path) {
    if (path.empty())
        return {};
    m_path = path;
#ifdef _WIN32
    // The C runtime's append is a seek and a write: one record file per station there.
    m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_BINARY, 0644);
#else
    m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
#endif
    if (m_fd < 0)
        return "cannot open the record file " + fileio::QuotedPath(path) + ": " +
               std::strerror(errno);
    return {};
}

bool RecordFile::Append(const RunRecord& record) {
    if (m_fd < 0)
        return true;
    const std::string line = RecordLine(record);
    ssize_t written;
    // One write: a line split over two could interleave with another process's.
    while ((written = ::write(m_fd, line.data(), line.size())) < 0 && errno == EINTR) {
    }
    if (written != static_cast<ssize_t>(line.size())) {
        PrintCommandError("cannot append to the record file " + fileio::QuotedPath(m_path) + ": " +
                          (written < 0 ? std::strerror(errno) : "the line was cut short"));
        return false;
    }
    return true;
}
