#pragma once
// The interface plumbing every handler shares: property tables for the Get...Info calls,
// the password question, handler options, the start of one item in an extraction pass,
// and the factory that hands out an interface of a new handler.
//
// Thread contract: free functions working on their arguments only; callable from any
// thread. Callbacks are called on the calling thread.
#include <new>
#include <span>
#include <string>
#include <utility>

#include "base/IArchive.h"

/// GetNumberOfProperties / GetNumberOfArchiveProperties over a table.
inline HRESULT PropertyTableCount(std::span<const PROPID> table, uint32_t* count) {
    *count = uint32_t(table.size());
    return S_OK;
}

/// GetPropertyInfo / GetArchivePropertyInfo over a table: no name, the id and its type.
/// E_INVALIDARG past the end; null outputs are left alone.
HRESULT PropertyTableInfo(std::span<const PROPID> table, uint32_t index, BSTR* name, PROPID* id,
                          VARTYPE* type);

/// The four ArchiveReader calls that describe properties, answered from two fixed
/// tables (the item properties and the archive properties). `ComBase` is the handler's
/// ComObject; the handler derives from this instead.
template <class ComBase, const auto& kItemTable, const auto& kArchiveTable>
class PropertyTableReader : public ComBase {
  public:
    HRESULT GetNumberOfProperties(uint32_t* count) override {
        return PropertyTableCount(kItemTable, count);
    }
    HRESULT GetPropertyInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) override {
        return PropertyTableInfo(kItemTable, index, name, id, type);
    }
    HRESULT GetNumberOfArchiveProperties(uint32_t* count) override {
        return PropertyTableCount(kArchiveTable, count);
    }
    HRESULT GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) override {
        return PropertyTableInfo(kArchiveTable, index, name, id, type);
    }
};

/// Asks the source for a password. With S_OK and a password, `utf8` gets it and `given`
/// is set; otherwise both are left as they were apart from `given` being cleared. The
/// answer is wiped before it is freed. Returns what the source returned (E_ABORT: the
/// user cancelled).
[[nodiscard]] HRESULT AskPassword(PasswordSource* source, std::string& utf8, bool& given);

/// One handler option: its name in lower case and its value as text (a number in decimal
/// digits, a text in UTF-8, anything else empty).
struct HandlerOption {
    UString name;
    std::string text;
};
HandlerOption ReadHandlerOption(const char16_t* name, const PROPVARIANT& value);

/// OpenSeq for a handler that has to seek: spools the whole input (memory, then a
/// temporary file) and opens the spool without a callback.
[[nodiscard]] HRESULT OpenSpooled(ArchiveReader* reader, ISequentialInStream* stream);

/// Starts one item of an extraction pass: asks for its stream (extract or test), turns an
/// extraction that got no stream into a skip, and announces the operation. `askMode`
/// gets the mode announced.
[[nodiscard]] HRESULT BeginExtractItem(ExtractCallback* callback, uint32_t index, int32_t testMode,
                                       ComPtr<ISequentialOutStream>& out, int32_t& askMode);

/// Makes a handler and returns its interface `iid` in `out` (one reference), or
/// E_OUTOFMEMORY. `out` must not be null.
template <class Handler, class... Args>
[[nodiscard]] HRESULT CreateHandlerObject(const Iid& iid, void** out, Args&&... args) {
    *out = nullptr;
    try {
        auto handler = MakeCom<Handler>(std::forward<Args>(args)...);
        return handler->QueryInterface(iid, out);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
