/*
 * Checks SeekWithin, the position arithmetic for a stream of known size, with one table of moves
 * from position 4 in a stream of 10 bytes.
 */
#include "base/IStream.h"

#include <gtest/gtest.h>

namespace {

TEST(IStreamTest, SeekWithinMovesOrRefusesAndKeepsThePosition) {
    struct Case {
        uint64_t pos;
        int64_t offset;
        uint32_t origin;
        HRESULT result;
        uint64_t after;
    };
    const Case cases[] = {
        {4, 2, kSeekSet, S_OK, 2},
        {4, -3, kSeekCur, S_OK, 1},
        {4, -1, kSeekEnd, S_OK, 9},
        {4, 6, kSeekEnd, S_OK, 16},  // past the end is allowed
        {4, -5, kSeekCur, HResultFromErrno(EINVAL), 4},
        {4, -11, kSeekEnd, HResultFromErrno(EINVAL), 4},
        {4, 0, 3, E_INVALIDARG, 4},
    };
    for (const Case& c : cases) {
        // 77 is a marker: if it is still there after a refused seek, the output was not written.
        // For example, -11 from the end gives 10 - 11 = -1, so pos stays 4.
        uint64_t pos = c.pos, reported = 77;
        EXPECT_EQ(SeekWithin(pos, 10, c.offset, c.origin, &reported), c.result) << c.offset;
        EXPECT_EQ(pos, c.after) << c.offset;
        EXPECT_EQ(reported, c.result == S_OK ? c.after : 77u) << c.offset;
    }
}

}  // namespace
