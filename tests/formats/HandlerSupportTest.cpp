/*
 * Exercises the helpers that format handlers share for listing properties, asking for a password,
 * reading options and starting an item's extraction. The password and extraction helpers run
 * against small stubs: public fields set beforehand choose the stub's answer, and the extraction
 * stub also records the modes it was given. Several outputs start with wrong values, so a check
 * can tell a written result from an untouched one.
 */
#include "formats/HandlerSupport.h"

#include <gtest/gtest.h>

#include "FormatTestSupport.h"

using namespace fmt_test;

namespace {

TEST(HandlerSupportTest, PropertyTableInfoGivesIdAndTypeAndRefusesPastTheEnd) {
    static const PROPID kTable[] = {kpidPath, kpidSize};
    uint32_t count = 0;
    ASSERT_EQ(PropertyTableCount(kTable, &count), S_OK);
    EXPECT_EQ(count, 2u);
    // Any non-null bit pattern would do here; the pointer is compared, not dereferenced.
    BSTR name = reinterpret_cast<BSTR>(&count);  // must come back null
    PROPID id = 0;
    VARTYPE type = 0;
    ASSERT_EQ(PropertyTableInfo(kTable, 1, &name, &id, &type), S_OK);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(id, PROPID(kpidSize));
    EXPECT_EQ(type, VT_UI8);
    // The name and type outputs may be null, in which case the id is still delivered.
    EXPECT_EQ(PropertyTableInfo(kTable, 0, nullptr, &id, nullptr), S_OK);
    EXPECT_EQ(id, PROPID(kpidPath));
    // Index 2 equals the entry count, so the valid range is 0 to 1.
    EXPECT_EQ(PropertyTableInfo(kTable, 2, &name, &id, &type), E_INVALIDARG);
}

class AnswerSource final : public ComObject<PasswordSource> {
  public:
    HRESULT GetPassword(BSTR* password) override {
        // A refusal leaves the output alone, so there is no string for the caller to free.
        if (result == S_OK)
            *password = SysAllocString(answer);
        return result;
    }
    HRESULT result = S_OK;
    UString answer;
};

TEST(HandlerSupportTest, AskPasswordTellsAnAnswerFromACancel) {
    auto source = MakeCom<AnswerSource>();
    source->answer = u"p\u00e4ss";
    std::string utf8 = "old";
    bool given = false;
    EXPECT_EQ(AskPassword(source.Get(), utf8, given), S_OK);
    EXPECT_TRUE(given);
    EXPECT_EQ(utf8, "p\xc3\xa4ss");

    source->result = E_ABORT;
    // `given` is still true from the first call, so the checks below prove that a cancel clears it
    // while the old password text survives.
    utf8 = "old";
    EXPECT_EQ(AskPassword(source.Get(), utf8, given), E_ABORT);
    EXPECT_FALSE(given);
    EXPECT_EQ(utf8, "old");
}

TEST(HandlerSupportTest, OptionNamesAreLowerCaseAndValuesText) {
    PropVariant number, text, flag;
    number = uint32_t(7);
    text = u"LZMA2";
    flag = true;
    const HandlerOption a = ReadHandlerOption(u"X", number);
    EXPECT_EQ(a.name, u"x");
    EXPECT_EQ(a.text, "7");
    const HandlerOption b = ReadHandlerOption(u"m", text);
    EXPECT_EQ(b.text, "LZMA2");
    // A null name is read as an empty one, and a boolean value yields empty text rather than a
    // word or digit.
    const HandlerOption c = ReadHandlerOption(nullptr, flag);
    EXPECT_TRUE(c.name.empty());
    EXPECT_TRUE(c.text.empty());
}

/// Gives a stream only when told to; records the modes announced.
class ModeCallback final : public ComObject<ExtractCallback> {
  public:
    HRESULT SetTotal(uint64_t) override { return S_OK; }
    HRESULT SetCompleted(const uint64_t*) override { return S_OK; }
    HRESULT GetStream(uint32_t, ISequentialOutStream** stream, int32_t askMode) override {
        asked = askMode;
        *stream = nullptr;
        if (!giveStream)
            return S_OK;
        auto out = MakeCom<MemOutStream>();
        return ReturnInterface<ISequentialOutStream>(ComPtr<ISequentialOutStream>(out.Get()),
                                                     stream);
    }
    HRESULT PrepareOperation(int32_t askMode) override {
        prepared = askMode;
        return S_OK;
    }
    HRESULT SetOperationResult(int32_t) override { return S_OK; }
    bool giveStream = true;
    // No mode used in these cases is -1, so it marks a call that did not happen.
    int32_t asked = -1, prepared = -1;
};

TEST(HandlerSupportTest, BeginExtractItemSkipsAnExtractionWithoutAStream) {
    struct Case {
        int32_t testMode;
        bool giveStream;
        int32_t asked, announced;
    };
    // A missing stream turns an extraction into a skip, but a test run needs no stream and stays a
    // test.
    const Case cases[] = {
        {0, true, kAskExtract, kAskExtract},
        {0, false, kAskExtract, kAskSkip},
        {1, false, kAskTest, kAskTest},
    };
    for (const Case& c : cases) {
        auto cb = MakeCom<ModeCallback>();
        cb->giveStream = c.giveStream;
        ComPtr<ISequentialOutStream> out;
        int32_t mode = -1;
        ASSERT_EQ(BeginExtractItem(cb.Get(), 3, c.testMode, out, mode), S_OK);
        EXPECT_EQ(cb->asked, c.asked);
        EXPECT_EQ(cb->prepared, c.announced);
        EXPECT_EQ(mode, c.announced);
        EXPECT_EQ(bool(out), c.giveStream);
    }
}

}  // namespace
