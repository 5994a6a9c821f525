// SHA-256 through the kit's one header: the standard's own test vectors, pieces against the
// whole, and the package file's digest taken on its own thread while the reader goes on.
#include "digest/UpgradeDigests.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using keelflash::Sha256;

std::string HexOf(const std::string& bytes) {
    Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    return Sha256::Hex(hash.Finish());
}

TEST(Sha256, KnownAnswers) {
    EXPECT_EQ(HexOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(HexOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(HexOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, PiecesGiveTheDigestOfTheWholeAndFinishStartsAfresh) {
    std::string bytes;
    for (int i = 0; i < 100000; ++i) {
        bytes += static_cast<char>(i * 7 + i / 256);
    }
    Sha256 hash;
    for (size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 3 % 1000 + 1) {
        hash.Update(bytes.data() + at, std::min(step, bytes.size() - at));
    }
    EXPECT_EQ(Sha256::Hex(hash.Finish()), HexOf(bytes));
    hash.Update("abc", 3);
    EXPECT_EQ(Sha256::Hex(hash.Finish()), HexOf("abc"));
}

TEST(Sha256Thread, HashesEveryTakenPieceInOrderWhileTheCallerReusesItsBuffer) {
    std::string whole;
    keelflash::Sha256Thread digest;
    char buffer[4096];
    for (int piece = 0; piece < 300; ++piece) {
        digest.Release(0); // the reader's promise: the buffer is overwritten only after this
        const size_t size = 1 + static_cast<size_t>(piece * 37) % sizeof buffer;
        for (size_t i = 0; i < size; ++i) {
            buffer[i] = static_cast<char>(piece + i);
        }
        whole.append(buffer, size);
        digest.Take(buffer, size);
    }
    digest.Release(0);
    EXPECT_EQ(Sha256::Hex(digest.Finish()), HexOf(whole));
}

} // namespace
