#pragma once
// A coding method or hasher named with options, as in "SHA256" or "LZMA:d24:mt4".
//
// Pure functions; safe on any thread.
#include <vector>

#include "base/IArchive.h"
#include "base/PropVariant.h"

/// Coder property ids: the entry numbers of the option table.
enum CoderPropId : PROPID {
    kCoderPropDefault = 0,
    kCoderPropDictionarySize = 1,
    kCoderPropUsedMemorySize = 2,
    kCoderPropOrder = 3,
    kCoderPropBlockSize = 4,
    kCoderPropPosStateBits = 5,
    kCoderPropLitContextBits = 6,
    kCoderPropLitPosBits = 7,
    kCoderPropNumFastBytes = 8,
    kCoderPropMatchFinder = 9,
    kCoderPropMatchFinderCycles = 10,
    kCoderPropNumPasses = 11,
    kCoderPropAlgorithm = 12,
    kCoderPropNumThreads = 13,
    kCoderPropEndMarker = 14,
    kCoderPropLevel = 15,
    kCoderPropReduceSize = 16,
    kCoderPropExpectedDataSize = 17,
    kCoderPropBlockSize2 = 18,
    kCoderPropCheckSize = 19,
    kCoderPropFilter = 20,
    kCoderPropMemUse = 21,
    kCoderPropAffinity = 22,
    kCoderPropBranchOffset = 23,
    kCoderPropHashBits = 24,
};

struct CoderProp {
    PROPID id = 0;
    PropVariant value;
};

struct MethodSpec {
    UString name;
    std::vector<CoderProp> props;
};

/// Splits the text into the method name and its properties in the order given.
/// S_OK, or E_INVALIDARG for a name with a character above 127 or any refused piece.
[[nodiscard]] HRESULT ParseMethodSpec(UStringView text, MethodSpec& out);

/// One SetCoderProperties call on the object's CoderPropertySetter with the parsed
/// properties; S_OK when the list is empty or the object has no such interface.
[[nodiscard]] HRESULT ApplyCoderProps(const MethodSpec& spec, IUnknown* object);
