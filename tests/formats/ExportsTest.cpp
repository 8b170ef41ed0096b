// Loads the built tn.so the way the program does and checks its entry points.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>

#include "FormatTestSupport.h"

using namespace fmt_test;

namespace {

// Loads the library anew for each test and reaches it through dlsym alone, so a test sees just
// what a program loading it at run time would see. The helpers report a failed property call and
// carry on, which lets one run list several bad formats.
class ExportsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* bin = std::getenv("TN_TEST_BIN");
        ASSERT_NE(bin, nullptr) << "TN_TEST_BIN is not set";
        // RTLD_NOW resolves the library's function references at once, so a missing one fails here
        // with a message instead of in the middle of a test. RTLD_LOCAL keeps its symbols from
        // serving other libraries.
        m_module = ::dlopen((std::string(bin) + "/tn.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_module, nullptr) << ::dlerror();
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when there is no module to close.
        if (m_module)
            ::dlclose(m_module);
    }
    template <class F>
    F Sym(const char* name) {
        // F must be the function pointer type that matches the export, since the cast checks
        // nothing. A name that is not exported gives null.
        return reinterpret_cast<F>(::dlsym(m_module, name));
    }
    UString Text(uint32_t format, PROPID id) {
        PropVariant v;
        EXPECT_EQ(Sym<Func_GetHandlerProperty2>("GetHandlerProperty2")(format, id, &v), S_OK);
        UString s;
        v.GetText(s);
        return s;
    }
    // Reads a property as raw bytes, for ids and signatures that may hold zeros. A value that is
    // not a string gives an empty result, which the cpio check in FormatProperties relies on.
    std::string Binary(uint32_t format, PROPID id) {
        PropVariant v;
        EXPECT_EQ(Sym<Func_GetHandlerProperty2>("GetHandlerProperty2")(format, id, &v), S_OK);
        if (v.vt != VT_BSTR || !v.bstrVal)
            return {};
        uint32_t bytes;
        // A BSTR keeps its length in bytes, not characters, in the four bytes before its text.
        // Taking that length keeps embedded zeros, so a 16-byte class id arrives whole.
        std::memcpy(&bytes, reinterpret_cast<const uint8_t*>(v.bstrVal) - 4, 4);
        return std::string(reinterpret_cast<const char*>(v.bstrVal), bytes);
    }
    // Returns the index of the first format with this name, or -1. Callers must rule out -1 before
    // the cast to uint32_t, which would turn it into a huge index.
    int Find(const char16_t* name) {
        uint32_t n = 0;
        Sym<Func_GetNumberOfFormats>("GetNumberOfFormats")(&n);
        for (uint32_t i = 0; i < n; ++i)
            if (Text(i, 0) == name)
                return int(i);
        return -1;
    }
    void* m_module = nullptr;
};

}  // namespace

TEST_F(ExportsTest, ModuleAndOnlyTheEntryPoints) {
    auto getModuleProp = Sym<Func_GetModuleProp>("GetModuleProp");
    ASSERT_TRUE(getModuleProp);
    PropVariant v0, v1;
    ASSERT_EQ(getModuleProp(0, &v0), S_OK);
    // Starting at 1 proves that the call wrote the 0; methods starts at 7 below for the same
    // reason.
    uint32_t n = 1;
    EXPECT_TRUE(v0.GetU32(n) && n == 0);
    ASSERT_EQ(getModuleProp(1, &v1), S_OK);
    EXPECT_TRUE(v1.GetU32(n) && n != 0);
    for (const char* name :
         {"GetNumberOfFormats", "GetHandlerProperty2", "GetIsArc", "CreateObject",
          "GetNumberOfMethods", "GetMethodProperty", "GetHashers", "SetLargePageMode",
          "SetLargePageMode2", "SetCaseSensitive", "SetCodecs"})
        EXPECT_NE(::dlsym(m_module, name), nullptr) << name;
    // Internals stay hidden.
    EXPECT_EQ(::dlsym(m_module, "_Z15CreateLaHandler6LaKindPK3IidPPv"), nullptr);
    uint32_t methods = 7;
    ASSERT_EQ(Sym<Func_GetNumberOfMethods>("GetNumberOfMethods")(&methods), S_OK);
    EXPECT_EQ(methods, 0u);
    EXPECT_EQ(Sym<Func_SetLargePageMode2>("SetLargePageMode2")(2), S_OK);
    EXPECT_EQ(Sym<Func_SetCaseSensitive>("SetCaseSensitive")(1), S_OK);
    HasherList* hashers = nullptr;
    // The library may decline to give hashers. When it does give them, the caller owns one
    // reference and has to release it before the module is closed.
    if (Sym<Func_GetHashers>("GetHashers")(&hashers) == S_OK) {
        ASSERT_NE(hashers, nullptr);
        hashers->Release();
    }
}

TEST_F(ExportsTest, FormatProperties) {
    uint32_t count = 0;
    ASSERT_EQ(Sym<Func_GetNumberOfFormats>("GetNumberOfFormats")(&count), S_OK);
    ASSERT_GE(count, 19u);
    std::set<UString> names;
    // Names and ids go into sets, so a duplicate would leave a set smaller than count and fail the
    // size checks after the loop.
    std::set<std::string> classIds;
    for (uint32_t i = 0; i < count; ++i) {
        const UString name = Text(i, 0);
        EXPECT_FALSE(name.empty());
        names.insert(name);
        const std::string cls = Binary(i, 1);
        ASSERT_EQ(cls.size(), 16u) << UToUtf8(name);
        EXPECT_EQ(uint8_t(cls[11]), 0x10);  // the format group of the id scheme
        classIds.insert(cls);
        EXPECT_FALSE(Text(i, 2).empty());
        PropVariant flags, timeFlags;
        Sym<Func_GetHandlerProperty2>("GetHandlerProperty2")(i, 11, &flags);
        Sym<Func_GetHandlerProperty2>("GetHandlerProperty2")(i, 12, &timeFlags);
        EXPECT_EQ(flags.vt, VT_UI4);
        EXPECT_EQ(timeFlags.vt, VT_UI4);
    }
    EXPECT_EQ(names.size(), count);
    EXPECT_EQ(classIds.size(), count);

    const int tar = Find(u"tar"), gzip = Find(u"gzip"), cpio = Find(u"cpio"), rar = Find(u"rar");
    ASSERT_GE(tar, 0);
    ASSERT_GE(gzip, 0);
    ASSERT_GE(cpio, 0);
    ASSERT_GE(rar, 0);
    EXPECT_EQ(Binary(uint32_t(tar), 6), "ustar");
    PropVariant offset;
    Sym<Func_GetHandlerProperty2>("GetHandlerProperty2")(uint32_t(tar), 8, &offset);
    uint32_t off = 0;
    // The tar magic sits 257 bytes into the header, so the signature needs an offset.
    EXPECT_TRUE(offset.GetU32(off) && off == 257);
    EXPECT_EQ(Binary(uint32_t(cpio), 6), "");  // several signatures go as runs
    // Each run is a length byte followed by that many bytes, here three times 6 and six digits.
    // The literal is split because a hex escape would otherwise swallow the digits after it.
    EXPECT_EQ(Binary(uint32_t(cpio), 7), std::string("\x06"
                                                     "070707\x06"
                                                     "070701\x06"
                                                     "070702"));
    EXPECT_EQ(Text(uint32_t(gzip), 2), u"gz gzip tgz tpz");
    // This list pairs by position with the extensions above: gz and gzip go with a star, tgz and
    // tpz with .tar.
    EXPECT_EQ(Text(uint32_t(gzip), 3), u"* * .tar .tar");
    PropVariant canTar, canRar;
    Sym<Func_GetHandlerProperty2>("GetHandlerProperty2")(uint32_t(tar), 4, &canTar);
    Sym<Func_GetHandlerProperty2>("GetHandlerProperty2")(uint32_t(rar), 4, &canRar);
    bool b = false;
    EXPECT_TRUE(canTar.GetBool(b) && b);
    // The property has to be present and false; leaving it out would fail as well.
    EXPECT_TRUE(canRar.GetBool(b) && !b);
    PropVariant past;
    EXPECT_NE(Sym<Func_GetHandlerProperty2>("GetHandlerProperty2")(count, 0, &past), S_OK);
}

TEST_F(ExportsTest, CreateObjectAndQuickTest) {
    TempDir dir;
    dir.Write("a.txt", "via the library");
    ASSERT_EQ(dir.Run("bsdtar -cf a.tar a.txt"), 0);
    const Bytes tarBytes = dir.Read("a.tar");
    const int tar = Find(u"tar");
    ASSERT_GE(tar, 0);
    const std::string cls = Binary(uint32_t(tar), 1);
    Iid classId;
    std::memcpy(&classId, cls.data(), 16);

    Func_IsArc isArc = nullptr;
    ASSERT_EQ(Sym<Func_GetIsArc>("GetIsArc")(uint32_t(tar), &isArc), S_OK);
    ASSERT_TRUE(isArc);
    // The tester answers 1 for a match, 2 when it needs more bytes and 0 for no match. 100 bytes
    // are less than one 512-byte tar header, while 1024 are enough to refuse.
    EXPECT_EQ(isArc(tarBytes.data(), tarBytes.size()), 1u);
    EXPECT_EQ(isArc(tarBytes.data(), 100), 2u);
    const Bytes text(1024, 'x');
    EXPECT_EQ(isArc(text.data(), text.size()), 0u);

    auto create = Sym<Func_CreateObject>("CreateObject");
    ComPtr<ArchiveReader> reader;
    ASSERT_EQ(create(&classId, &ArchiveReader::kIid, reader.OutVoid()), S_OK);
    auto in = MakeCom<MemInStream>(tarBytes);
    ASSERT_EQ(reader->Open(in.Get(), nullptr, nullptr), S_OK);
    EXPECT_EQ(PathOf(reader.Get(), 0), "a.txt");
    EXPECT_TRUE(QueryAs<ArchiveWriter>(reader.Get()));  // the same object writes

    ComPtr<ArchiveWriter> writer;
    EXPECT_EQ(create(&classId, &ArchiveWriter::kIid, writer.OutVoid()), S_OK);
    // No format has this id, so creation must fail and leave the pointer empty.
    const Iid unknown = MakeIid(0x10, 0xEE);
    ComPtr<ArchiveReader> none;
    EXPECT_NE(create(&unknown, &ArchiveReader::kIid, none.OutVoid()), S_OK);
    EXPECT_FALSE(none);
}
