/*
 * Checks how a string such as "LZMA:d24" becomes a method name with a list of typed properties,
 * and how that list reaches a coder. A table covers names, numbers, switches and refused input,
 * while text values have a test of their own because the table holds only numeric ones. The last
 * test parses a string, applies it to a recording coder and checks the order, the number of calls
 * and the returned result.
 */
#include "archive/MethodSpec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Table cases are named by their position: their values do not make stable names.
const auto CaseIndexName = [](const auto& info) { return "Case" + std::to_string(info.index); };

// One table row. For refused text the name is null and the property list empty, as neither is
// looked at. Booleans are written as 0 or 1, and VT_EMPTY rows carry a 0 that is not compared.
struct SpecCase {
    const char16_t* text;
    HRESULT result;
    const char16_t* name;
    std::vector<std::tuple<PROPID, VARTYPE, uint64_t>> props;  // id, type, numeric value
};

class MethodSpecCases : public testing::TestWithParam<SpecCase> {};

TEST_P(MethodSpecCases, ParsesNameAndProperties) {
    const SpecCase& c = GetParam();
    MethodSpec spec;
    ASSERT_EQ(ParseMethodSpec(c.text, spec), c.result);
    // Stops here for refused text: the null name must not be turned into a string, and the
    // contents of spec after a failure are not part of the check.
    if (c.result != S_OK)
        return;
    EXPECT_EQ(spec.name, UString(c.name));
    // Has to be fatal, because the loop below indexes the parsed list by the expected count.
    ASSERT_EQ(spec.props.size(), c.props.size());
    for (size_t i = 0; i < c.props.size(); i++) {
        const auto& [id, vt, value] = c.props[i];
        EXPECT_EQ(spec.props[i].id, id) << i;
        EXPECT_EQ(spec.props[i].value.vt, vt) << i;
        // Only the union member that belongs to the type is read; for VT_EMPTY the type check
        // above is enough.
        if (vt == VT_UI4) {
            EXPECT_EQ(spec.props[i].value.ulVal, value) << i;
        } else if (vt == VT_UI8) {
            EXPECT_EQ(spec.props[i].value.uhVal, value) << i;
        } else if (vt == VT_BOOL) {
            EXPECT_EQ(spec.props[i].value.boolVal != 0, value != 0) << i;
        }
    }
}

// A plain number for d is an exponent: d24 gives 1 << 24, d=40 needs 64 bits, and d=64 is refused
// because the shift no longer fits. With a unit it is a size: 3000m is 3145728000 and still
// VT_UI4, while 4g is 2^32 and becomes VT_UI8. 20000000000g is about 2.1e19, beyond 64 bits. mt
// stays within 32 bits, so 4294967296 is refused, yet reduce is VT_UI8 even for 7. Without "=",
// the name ends at the first digit, so mt4 is mt with 4, and a bare 7 gets id 0.
INSTANTIATE_TEST_SUITE_P(
    Table, MethodSpecCases,
    testing::Values(SpecCase{u"SHA256", S_OK, u"SHA256", {}},
                    SpecCase{u"LZMA:d24", S_OK, u"LZMA", {{1, VT_UI4, 1u << 24}}},
                    SpecCase{u"LZMA:d=4g", S_OK, u"LZMA", {{1, VT_UI8, uint64_t(1) << 32}}},
                    SpecCase{u"LZMA:d=40", S_OK, u"LZMA", {{1, VT_UI8, uint64_t(1) << 40}}},
                    SpecCase{u"LZMA:d=64", E_INVALIDARG, nullptr, {}},
                    SpecCase{u"LZMA:d=3000m", S_OK, u"LZMA", {{1, VT_UI4, 3000u << 20}}},
                    SpecCase{u"X:eos", S_OK, u"X", {{14, VT_BOOL, 1}}},
                    SpecCase{u"X:eos=-", S_OK, u"X", {{14, VT_BOOL, 0}}},
                    SpecCase{u"X:eos-",
                             E_INVALIDARG,
                             nullptr,
                             {}} /* no "=": the name runs to the first digit */,
                    SpecCase{u"X:EOS=off", S_OK, u"X", {{14, VT_BOOL, 0}}},
                    SpecCase{u"X:b=1m", S_OK, u"X", {{18, VT_UI4, 1u << 20}}},
                    SpecCase{u"X:mt4:x9", S_OK, u"X", {{13, VT_UI4, 4}, {15, VT_UI4, 9}}},
                    SpecCase{u"X:mt=", S_OK, u"X", {{13, VT_EMPTY, 0}}},
                    SpecCase{u"X:memuse=5000000000", S_OK, u"X", {{21, VT_UI8, 5000000000ull}}},
                    SpecCase{u"X:reduce=7", S_OK, u"X", {{16, VT_UI8, 7}}},
                    SpecCase{u"X:7", S_OK, u"X", {{0, VT_UI4, 7}}},
                    SpecCase{u"X:", S_OK, u"X", {{0, VT_EMPTY, 0}}},
                    SpecCase{u"X:mt=off", E_INVALIDARG, nullptr, {}},
                    SpecCase{u"X:d", E_INVALIDARG, nullptr, {}},
                    SpecCase{u"X:d=1kb", E_INVALIDARG, nullptr, {}},
                    SpecCase{u"X:d=k", E_INVALIDARG, nullptr, {}},
                    SpecCase{u"X:d=20000000000g", E_INVALIDARG, nullptr, {}},
                    SpecCase{u"X:mt=4294967296", E_INVALIDARG, nullptr, {}},
                    SpecCase{u"X:nosuch=1", E_INVALIDARG, nullptr, {}},
                    SpecCase{u"X:eos=maybe", E_INVALIDARG, nullptr, {}},
                    SpecCase{u"S\u00e9:d1", E_INVALIDARG, nullptr, {}}),
    CaseIndexName);

TEST(MethodSpec, StringEntriesKeepTheirText) {
    MethodSpec spec;
    ASSERT_EQ(ParseMethodSpec(u"LZMA:mf=BT4:filter=x86", spec), S_OK);
    // After "=" the value is kept whole: "x86" is not split at its digit and "BT4" keeps its
    // capitals.
    ASSERT_EQ(spec.props.size(), 2u);
    UString a, b;
    EXPECT_TRUE(spec.props[0].value.GetText(a));
    EXPECT_TRUE(spec.props[1].value.GetText(b));
    EXPECT_EQ(a, u"BT4");
    EXPECT_EQ(b, u"x86");
}

// Records what it is given and answers with the result the test has set. The lists grow across
// calls, so ids and values are compared before the second call adds to them.
class CoderFake final : public ComObject<CoderPropertySetter> {
  public:
    HRESULT SetCoderProperties(const PROPID* propIds, const PROPVARIANT* propValues,
                               uint32_t count) override {
        calls++;
        for (uint32_t i = 0; i < count; i++) {
            ids.push_back(propIds[i]);
            values.emplace_back(propValues[i]);
        }
        return result;
    }
    int calls = 0;
    HRESULT result = S_OK;
    std::vector<PROPID> ids;
    std::vector<PropVariant> values;
};

TEST(MethodSpec, ApplyCoderPropsMakesOneCallInParsedOrder) {
    MethodSpec spec;
    ASSERT_EQ(ParseMethodSpec(u"LZMA:x5:d20:mt2", spec), S_OK);
    auto coder = MakeCom<CoderFake>();
    EXPECT_EQ(ApplyCoderProps(spec, coder.Get()), S_OK);
    EXPECT_EQ(coder->calls, 1);
    // x, d and mt in the order written, not sorted by id. The value of d arrives already expanded,
    // 20 as 1 << 20.
    EXPECT_EQ(coder->ids, (std::vector<PROPID>{15, 1, 13}));
    EXPECT_EQ(coder->values[1].ulVal, 1u << 20);

    coder->result = E_INVALIDARG;
    EXPECT_EQ(ApplyCoderProps(spec, coder.Get()), E_INVALIDARG)
        << "the setter's result is returned";

    MethodSpec plain;
    ASSERT_EQ(ParseMethodSpec(u"LZMA", plain), S_OK);
    // The coder is still set to fail, so S_OK here also shows that it was not reached. The count
    // stays at 2, one for each earlier call.
    EXPECT_EQ(ApplyCoderProps(plain, coder.Get()), S_OK);
    EXPECT_EQ(coder->calls, 2) << "an empty list makes no call";
}

}  // namespace
