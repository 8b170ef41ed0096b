// The writers as the program reaches them: through the exports of the built tn.so.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "FormatTestSupport.h"
#include "WriterTestSupport.h"
#include "formats/FormatTable.h"

namespace {

using namespace writer_test;

// Each test loads the library anew in SetUp and unloads it in TearDown. Objects made by Create run
// code inside the library, so a test must release them before TearDown; ComPtr locals of the test
// body do so, as the body ends first.
class WriterExportsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* bin = std::getenv("TN_TEST_BIN");
        ASSERT_NE(bin, nullptr) << "TN_TEST_BIN is not set";
        m_module = ::dlopen((std::string(bin) + "/tn.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_module, nullptr) << ::dlerror();
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when the handle may still be null.
        if (m_module)
            ::dlclose(m_module);
    }
    template <class F>
    F Sym(const char* name) {
        // F must be the exact function pointer type of the export, as nothing checks the cast.
        return reinterpret_cast<F>(::dlsym(m_module, name));
    }
    /// The object of the format named `name` from CreateObject, and whether the format
    /// says it can update.
    ComPtr<IUnknown> Create(const char16_t* name, bool& canUpdate) {
        // Property 0 is compared as the name, 1 gives the class id and 4 the update flag. A name
        // that no format has returns null and leaves canUpdate untouched.
        uint32_t n = 0;
        Sym<Func_GetNumberOfFormats>("GetNumberOfFormats")(&n);
        auto prop = Sym<Func_GetHandlerProperty2>("GetHandlerProperty2");
        for (uint32_t i = 0; i < n; ++i) {
            PropVariant v;
            UString text;
            prop(i, 0, &v);
            if (!v.GetText(text) || text != name)
                continue;
            PropVariant cls, can;
            prop(i, 1, &cls);
            Iid id{};
            // The class id travels as the raw bytes of an Iid in the BSTR, not as text.
            std::memcpy(&id, cls.bstrVal, sizeof(id));
            prop(i, 4, &can);
            can.GetBool(canUpdate);
            ComPtr<IUnknown> obj;
            EXPECT_EQ(
                Sym<Func_CreateObject>("CreateObject")(&id, &ArchiveWriter::kIid, obj.OutVoid()),
                S_OK);
            return obj;
        }
        return nullptr;
    }
    void* m_module = nullptr;
};

TEST_F(WriterExportsTest, ZipAndTarWriteAndUpdateThroughTheLibrary) {
    for (const char16_t* format : {u"zip", u"tar"}) {
        SCOPED_TRACE(UToUtf8(format));
        bool canUpdate = false;
        ComPtr<IUnknown> writer = Create(format, canUpdate);
        ASSERT_TRUE(writer);
        EXPECT_TRUE(canUpdate);
        Bytes first;
        ASSERT_EQ(
            Write(writer.Get(), {Dir("d"), File("d/a.txt", Text(3000)), File("b", "bee")}, first),
            S_OK);
        // The same kind of object reads it and writes the next version from it.
        ComPtr<IUnknown> again = Create(format, canUpdate);
        auto reader = QueryAs<ArchiveReader>(again.Get());
        ASSERT_TRUE(reader);
        auto in = MakeCom<fmt_test::MemInStream>(first);
        ASSERT_EQ(reader->Open(in.Get(), nullptr, nullptr), S_OK);
        const auto paths = fmt_test::Paths(reader.Get());
        ASSERT_EQ(paths.size(), 3u);
        Bytes second;
        // Indexes follow the order of the first write: 0 is d, 1 is d/a.txt, 2 is b. The folder d
        // is not listed, so it is dropped, and the new archive has three items again.
        ASSERT_EQ(Write(again.Get(), {Keep(1), Rename(2, "c"), File("n", "new")}, second), S_OK);
        ComPtr<IUnknown> third = Create(format, canUpdate);
        auto r3 = QueryAs<ArchiveReader>(third.Get());
        auto in3 = MakeCom<fmt_test::MemInStream>(second);
        ASSERT_EQ(r3->Open(in3.Get(), nullptr, nullptr), S_OK);
        auto got = ReadAll(r3.Get());
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got.at("d/a.txt").data, Text(3000));
        EXPECT_EQ(got.at("c").data, "bee");
        EXPECT_EQ(got.at("n").data, "new");
    }
}

}  // namespace
