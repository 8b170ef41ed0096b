#pragma once
// The small component object model shared by the program and the format library.
//
// Interfaces are structs of pure virtual functions derived from IUnknown. They declare
// their slots in order and have no virtual destructor, so their vtables stay a stable
// binary boundary between the program and the run-time loaded library (both built by the
// same compiler). Objects are reference counted; optional interfaces are found with
// QueryInterface and a 16-byte id {6A3C51E2-9B07-4D18-0000-00GG00XX0000}.
//
// Thread contract: AddRef/Release are atomic; everything else is the object's own rule.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/HResult.h"

struct Iid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(Iid) == 16);

inline bool operator==(const Iid& a, const Iid& b) {
    return std::memcmp(&a, &b, sizeof(Iid)) == 0;
}

/// {6A3C51E2-9B07-4D18-0000-00GG00XX0000}
constexpr Iid MakeIid(uint8_t group, uint8_t number) {
    return Iid{0x6A3C51E2u, 0x9B07, 0x4D18, {0, 0, 0, group, 0, number, 0, 0}};
}

/// Interface id declaration inside an interface struct.
#define TN_IID(group, number) static constexpr Iid kIid = MakeIid(group, number)

struct IUnknown {
    static constexpr Iid kIid = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT QueryInterface(const Iid& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

  protected:
    ~IUnknown() = default;
};

/// Owning pointer to an interface: AddRef on copy, Release on destruction.
template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    /// Takes a new reference on p.
    ComPtr(T* p) : m_p(p) {
        if (m_p)
            m_p->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.m_p) {}
    ComPtr(ComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(const ComPtr<U>& o) : ComPtr(static_cast<T*>(o.Get())) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& o) {
        ComPtr(o).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        ComPtr(std::move(o)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(T* p) {
        ComPtr(p).Swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) {
        Reset();
        return *this;
    }

    void Reset() {
        if (m_p)
            std::exchange(m_p, nullptr)->Release();
    }
    /// Takes over a reference the caller already owns.
    void Attach(T* p) {
        Reset();
        m_p = p;
    }
    /// Gives up ownership without releasing.
    T* Detach() { return std::exchange(m_p, nullptr); }
    void Swap(ComPtr& o) noexcept { std::swap(m_p, o.m_p); }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    /// Address for an out parameter; releases what was held.
    T** Out() {
        Reset();
        return &m_p;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }

    /// QueryInterface into another ComPtr.
    template <class U>
    HRESULT As(ComPtr<U>& out) const {
        if (!m_p) {
            out.Reset();
            return E_NOINTERFACE;
        }
        return m_p->QueryInterface(U::kIid, out.OutVoid());
    }
    template <class U>
    ComPtr<U> As() const {
        ComPtr<U> r;
        (void)As(r);
        return r;
    }

    bool operator==(const ComPtr& o) const { return m_p == o.m_p; }
    bool operator==(std::nullptr_t) const { return m_p == nullptr; }

  private:
    T* m_p = nullptr;
};

/// QueryInterface of any object pointer.
template <class U, class T>
ComPtr<U> QueryAs(T* p) {
    ComPtr<U> r;
    if (p)
        p->QueryInterface(U::kIid, r.OutVoid());
    return r;
}

namespace tn_detail {
template <class I, class Self>
bool FindInterface(Self* self, const Iid& iid, void** out) {
    if (iid == I::kIid) {
        *out = static_cast<I*>(self);
        return true;
    }
    // An interface that extends another declares `using Base = ...;` so that the base id
    // finds it too.
    if constexpr (requires { typename I::Base; }) {
        if constexpr (!std::is_same_v<typename I::Base, IUnknown>)
            return FindInterface<typename I::Base>(static_cast<I*>(self), iid, out);
    }
    return false;
}
}  // namespace tn_detail

/// Implements IUnknown for a class and the interfaces it lists:
///   class MyStream final : public ComObject<IInStream, IStreamGetSize> { ... };
/// The object starts with a count of 0; MakeCom hands out the first reference.
template <class... Interfaces>
class ComObject : public Interfaces... {
  public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    virtual ~ComObject() = default;

    HRESULT QueryInterface(const Iid& iid, void** out) override {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
        if (iid == IUnknown::kIid) {
            *out = static_cast<IUnknown*>(static_cast<First*>(this));
        } else if (!(tn_detail::FindInterface<Interfaces>(this, iid, out) || ...)) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    uint32_t AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t Release() override {
        const uint32_t n = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0)
            delete this;
        return n;
    }

  private:
    std::atomic<uint32_t> m_refs{0};
};

/// Creates a ComObject-derived object and returns the first reference.
template <class T, class... Args>
ComPtr<T> MakeCom(Args&&... args) {
    return ComPtr<T>(new T(std::forward<Args>(args)...));
}

/// Hands a new reference to an out parameter of interface type I.
template <class I, class T>
HRESULT ReturnInterface(const ComPtr<T>& obj, I** out) {
    if (!out)
        return E_INVALIDARG;
    *out = obj.Get() ? static_cast<I*>(obj.Get()) : nullptr;
    if (*out)
        (*out)->AddRef();
    return S_OK;
}
