/*
 * Checks the COM-like base: how interface ids are built, how QueryInterface moves between the
 * interfaces of one object, and how errno values map to HRESULTs. A small memory stream serves as
 * the object. Its destructor counts in a global, which shows whether the smart pointers dropped
 * their references.
 */
#include "base/Com.h"
#include "base/IStream.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Shared by the whole file, so a test that reads it must set it to 0 first.
int g_destroyed = 0;

class MemStreamFake final : public ComObject<IInStream, IStreamGetSize> {
  public:
    explicit MemStreamFake(std::string data) : m_data(std::move(data)) {}
    ~MemStreamFake() override { g_destroyed++; }
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override {
        const size_t n = std::min<size_t>(size, m_data.size() - m_pos);
        std::memcpy(data, m_data.data() + m_pos, n);
        m_pos += n;
        *processed = uint32_t(n);
        return S_OK;
    }
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPos) override {
        const int64_t base = origin == kSeekSet   ? 0
                             : origin == kSeekCur ? int64_t(m_pos)
                                                  : int64_t(m_data.size());
        // Refused before m_pos is written, so a failed seek leaves the position as it was.
        if (base + offset < 0)
            return E_INVALIDARG;
        m_pos = size_t(base + offset);
        if (newPos)
            *newPos = m_pos;
        return S_OK;
    }
    HRESULT GetSize(uint64_t* size) override {
        *size = m_data.size();
        return S_OK;
    }

  private:
    std::string m_data;
    size_t m_pos = 0;
};

}  // namespace

TEST(ComTest, InterfaceIdsFollowTheScheme) {
    const Iid id = MakeIid(0x08, 0x13);
    // The first argument lands in byte 11 and the second in byte 13; the first eight bytes are the
    // common prefix.
    const uint8_t expected[16] = {0xE2, 0x51, 0x3C, 0x6A, 0x07, 0x9B, 0x18, 0x4D,
                                  0,    0,    0,    0x08, 0,    0x13, 0,    0};
    EXPECT_EQ(std::memcmp(&id, expected, 16), 0);
}

TEST(ComTest, QueryInterfaceFindsListedAndBaseInterfaces) {
    g_destroyed = 0;
    {
        ComPtr<MemStreamFake> obj = MakeCom<MemStreamFake>("hello");
        // ISequentialInStream is not in the object's own list; it is found as a base of IInStream.
        ComPtr<ISequentialInStream> seq =
            QueryAs<ISequentialInStream>(static_cast<IInStream*>(obj.Get()));
        ASSERT_TRUE(seq);
        ComPtr<IStreamGetSize> sz = seq.As<IStreamGetSize>();
        ASSERT_TRUE(sz);
        uint64_t size = 0;
        EXPECT_EQ(sz->GetSize(&size), S_OK);
        EXPECT_EQ(size, 5u);
        ComPtr<IOutStream> out;
        // A failed query must leave the target pointer empty.
        EXPECT_EQ(seq.As(out), E_NOINTERFACE);
        EXPECT_FALSE(out);
        char buf[8];
        EXPECT_EQ(ReadStreamFully(seq.Get(), buf, 5), S_OK);
        // All five bytes are used up, so a full read of one more ends early, which is S_FALSE and
        // not an error.
        EXPECT_EQ(ReadStreamFully(seq.Get(), buf, 1), S_FALSE);
    }
    // The block above ended the life of all its pointers; exactly one destruction means that the
    // references balance.
    EXPECT_EQ(g_destroyed, 1);
}

TEST(ComTest, ErrnoResults) {
    EXPECT_EQ(uint32_t(HResultFromErrno(ENOENT)), 0x80070002u);
    EXPECT_EQ(ErrnoFromHResult(HResultFromErrno(EACCES)), EACCES);
    EXPECT_EQ(ErrnoFromHResult(E_OUTOFMEMORY), 0);
    // A failed call that left errno at 0 must still give a failure code, not success.
    EXPECT_EQ(HResultFromErrno(0), E_FAIL);
}
