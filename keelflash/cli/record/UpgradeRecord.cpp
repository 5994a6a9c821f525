#include "cli/record/UpgradeRecord.h"

#include "cli/frame/CommandPackage.h"
#include "fileio/QuotedPath.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace cli {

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
    const bool ranAndEnded = record.endKnown && (record.end.outcome == RunOutcome::Failed ||
                                                 record.end.outcome == RunOutcome::Stopped);
    line["last_link_status"] = ranAndEnded ? nlohmann::ordered_json(record.end.lastStatus)
                                           : nlohmann::ordered_json(nullptr);
    line["failed_block"] = ranAndEnded && record.end.failedBlock >= 0
                               ? nlohmann::ordered_json(record.end.failedBlock)
                               : nlohmann::ordered_json(nullptr);
    if (!record.reason.empty()) {
        line["reason"] = record.reason;
    }
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string RecordSeed(const RunRecord& record) {
    const nlohmann::ordered_json seed = {
        {"device", record.device},
        {"serial", record.serial},
        {"vendor", record.vendor},
        {"product", record.product},
        {"package", record.package.path},
        {"package_sha256", record.package.sha256},
        {"package_whole_file", record.package.sha256OfWholeFile},
        {"package_bytes_read", record.package.bytesRead},
        {"sent_sha256", record.package.sentSha256},
    };
    return seed.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

bool RecordFromSeed(const std::string& text, RunRecord& record) {
    const nlohmann::json seed = nlohmann::json::parse(text, nullptr, false);
    if (!seed.is_object()) {
        return false;
    }
    try {
        record.device = seed.at("device").get<std::string>();
        record.serial = seed.at("serial").get<std::string>();
        record.vendor = seed.at("vendor").get<unsigned>();
        record.product = seed.at("product").get<unsigned>();
        record.package.path = seed.at("package").get<std::string>();
        record.package.sha256 = seed.at("package_sha256").get<std::string>();
        record.package.sha256OfWholeFile = seed.at("package_whole_file").get<bool>();
        record.package.bytesRead = seed.at("package_bytes_read").get<uint64_t>();
        record.package.sentSha256 = seed.at("sent_sha256").get<std::string>();
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    return true;
}

RecordFile::~RecordFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

fileio::Expected<void> RecordFile::Open(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    m_path = path;
#ifdef _WIN32
    // The C runtime's append is a seek and a write, which the file's lock keeps together
    // (Append). Readable as well, where that is allowed, for the fragment check.
    m_fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_BINARY, 0644);
    if (m_fd < 0) {
        m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_BINARY, 0644);
    }
    if (m_fd < 0) {
        return fileio::Error{"cannot open the record file " + fileio::QuotedPath(path) + ": " +
                             std::strerror(errno)};
    }
    m_regular = GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(m_fd))) == FILE_TYPE_DISK;
#else
    // Not blocking, so that a FIFO nobody reads is refused at once instead of holding the command
    // up before anything is done; a record must never hold up a run.
    m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (m_fd < 0) {
        const char* why =
            errno == ENXIO ? "it is a FIFO that no process reads" : std::strerror(errno);
        return fileio::Error{"cannot open the record file " + fileio::QuotedPath(path) + ": " +
                             why};
    }
    struct stat file {};
    if (::fstat(m_fd, &file) != 0 || S_ISDIR(file.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        return fileio::Error{"cannot open the record file " + fileio::QuotedPath(path) +
                             ": it is a folder"};
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    m_regular = S_ISREG(file.st_mode);
    if (m_regular) {
        // Readable as well, where that is allowed, to see whether an earlier writer's crash left
        // a fragment at the end.
        const int both = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        struct stat again {};
        if (both >= 0 && ::fstat(both, &again) == 0 && again.st_dev == file.st_dev &&
            again.st_ino == file.st_ino) {
            ::close(m_fd);
            m_fd = both;
        } else if (both >= 0) {
            ::close(both);
        }
    }
#endif
    return {};
}

void RecordFile::Adopt(int fd) {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
    m_path.clear();
#ifdef _WIN32
    m_regular =
        fd >= 0 && GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) == FILE_TYPE_DISK;
#else
    struct stat file {};
    m_regular = fd >= 0 && ::fstat(fd, &file) == 0 && S_ISREG(file.st_mode);
#endif
}

bool RecordFile::Append(const RunRecord& record) {
    if (m_fd < 0) {
        return true;
    }
    std::string line = RecordLine(record);
    ssize_t written;
#ifdef _WIN32
    // The same rules as below, with the file's own lock: a supervisor and its device processes
    // hold one open file, and the lock is each process's.
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(m_fd));
    OVERLAPPED whole{};
    const bool locked =
        m_regular && LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
    long long before = -1;
    if (m_regular) {
        LARGE_INTEGER size{};
        if (GetFileSizeEx(file, &size)) {
            before = size.QuadPart;
        }
        // A line cut short by an older writer's crash: this line starts on a line of its own.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>((before - 1) & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>((before - 1) >> 32);
        char last = '\n';
        DWORD got = 0;
        if (before > 0 && ReadFile(file, &last, 1, &got, &at) && got == 1 && last != '\n') {
            line.insert(line.begin(), '\n');
        }
    }
    while ((written = ::write(m_fd, line.data(), static_cast<unsigned>(line.size()))) < 0 &&
           errno == EINTR) {
    }
    const int writeError = errno;
    if (written != static_cast<ssize_t>(line.size()) && before >= 0) {
        [[maybe_unused]] const errno_t truncated = _chsize_s(m_fd, before);
    }
    if (locked) {
        OVERLAPPED again{};
        UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &again);
    }
    errno = writeError;
#else
    // Several processes append to one file (a supervisor and its device processes share one
    // description, stations each have their own): a process-wide lock excludes them all, where
    // a lock of the description would not exclude a device process from its supervisor.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    const bool locked = m_regular && [&] {
        int result;
        while ((result = ::fcntl(m_fd, F_SETLKW, &whole)) < 0 && errno == EINTR) {
        }
        return result == 0;
    }();
    off_t before = -1;
    if (m_regular) {
        struct stat file {};
        if (::fstat(m_fd, &file) == 0) {
            before = file.st_size;
        }
        // A line cut short by an older writer's crash: this line starts on a line of its own.
        char last = '\n';
        if (before > 0 && ::pread(m_fd, &last, 1, before - 1) == 1 && last != '\n') {
            line.insert(line.begin(), '\n');
        }
    }
    // One write: a line split over two could interleave with another writer's.
    while ((written = ::write(m_fd, line.data(), line.size())) < 0 && errno == EINTR) {
    }
    const int writeError = errno;
    // A line cut short (a full disk) is taken back whole, so that the next line does not run on
    // from its fragment.
    if (written != static_cast<ssize_t>(line.size()) && before >= 0) {
        [[maybe_unused]] const int truncated = ::ftruncate(m_fd, before);
    }
    if (locked) {
        whole.l_type = F_UNLCK;
        ::fcntl(m_fd, F_SETLK, &whole);
    }
    errno = writeError;
#endif
    if (written != static_cast<ssize_t>(line.size())) {
        m_failed = true;
        // A descriptor handed down by a supervisor has no name here.
        std::string error = "cannot append to the record file";
        if (!m_path.empty()) {
            error.append(" ").append(fileio::QuotedPath(m_path));
        }
        error.append(": ").append(written < 0 ? std::strerror(errno) : "the line was cut short");
        PrintCommandError(error);
        return false;
    }
    return true;
}

} // namespace cli
