// The reader on a stream that its writer holds open: a pipe read through its name in /dev/fd.
#include "HexRecord.h"
#include "package/FlashImage.h"
#include "package/PackageReader.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

const std::string END = ":00000001FF\n";

// A writer that keeps its stream open after the end record (a FIFO held open, a serial line)
// must not hold the load up: reading stops at the end record, and only a sink that asked for
// the whole file waits for the writer to close it. The writer holds the pipe until the outcome
// is checked; the watchdog closes it instead of hanging, so a load that waits fails.
TEST(PackageReader, AStreamHeldOpenEndsTheLoadAtTheEndRecord) {
    AllocateFlashImage();
    class CountingSink final : public PackageBytesSink {
    public:
        void Take(const char*, size_t size) override { m_bytes += size; }
        void Release(size_t) override {}
        size_t m_bytes = 0;
    };
    struct StreamCase {
        const char* name;
        bool sink;
    } const cases[] = {{"no sink", false}, {"a sink for the whole of a seekable file", true}};
    const std::string text = Rec("02001000ABCD") + "\n" + END + ":trailing\n";
    for (const StreamCase& c : cases) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        const std::string path = "/dev/fd/" + std::to_string(ends[0]);
        CountingSink sink;
        std::future<PackageLoadReport> load = std::async(std::launch::async, [&] {
            std::FILE* out = std::tmpfile();
            PackageLoadReport report = LoadUpgradePackageFrom(
                path.c_str(), out, c.sink ? &sink : nullptr, PackageSinkReach::WholeSeekableFile);
            std::fclose(out);
            return report;
        });
        const bool ended = load.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
        ::close(ends[1]);
        const PackageLoadReport report = load.get();
        ::close(ends[0]);
        ASSERT_TRUE(ended) << c.name << ": the load waited for the writer to close the stream";
        EXPECT_EQ(report.result, PackageLoadResult::Whole) << c.name;
        EXPECT_EQ(std::string(g_flashImage + 32, 4), "ABCD") << c.name;
        if (c.sink) {
            EXPECT_FALSE(report.readToEnd) << c.name;
            EXPECT_EQ(sink.m_bytes, text.size()) << c.name; // the one read that reading took
        }
    }
}

} // namespace
