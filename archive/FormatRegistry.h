#pragma once
// The process-wide list of loaded format libraries and the formats, coding methods and
// hashers they offer.
//
// Thread contract: Load runs once (StartFormatRegistry serialises it under one lock);
// afterwards the registry is read-only and shared by all threads. The registry keeps
// every library loaded until it is destroyed; objects created from a library must be
// released before that.
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "archive/FormatInfo.h"
#include "base/IArchive.h"

/// Where the library location values live (the settings store's two hives).
enum class SettingsHive { CurrentUser, LocalMachine };

/// Reads the library location values "Path64" and "Path" of the key "Software\tarnel".
/// The program wires it to its settings store; tests inject folders.
class ILibraryPathSettings {
  public:
    virtual ~ILibraryPathSettings() = default;
    /// True with the text when the value exists.
    virtual bool ReadPathValue(SettingsHive hive, UStringView valueName, UString& out) = 0;
};

/// The main library's file name and the plug-in folders beside it.
inline constexpr char16_t kMainLibraryName[] = u"tn.so";
inline constexpr char16_t kCodecsFolderName[] = u"Codecs";
inline constexpr char16_t kFormatsFolderName[] = u"Formats";

struct LibraryRecord {
    void* module = nullptr;
    UString path;
    Func_CreateObject createObject = nullptr;
    Func_CreateDecoder createDecoder = nullptr;
    Func_CreateEncoder createEncoder = nullptr;
    Func_GetMethodProperty getMethodProperty = nullptr;
    Func_SetCodecs setCodecs = nullptr;
    ComPtr<HasherList> hashers;
    uint32_t version = 0;
};

struct MethodRecord {
    int libIndex = 0;
    uint32_t methodIndex = 0;
    Iid encoder{}, decoder{};
    bool encoderDefined = false, decoderDefined = false;
    bool isFilter = false, isFilterDefined = false;
};

struct HasherRecord {
    int libIndex = 0;
    uint32_t hasherIndex = 0;
};

struct LoadError {
    UString path;
    HRESULT code = S_OK;
    UString message;
};

/// How the registry finds and sets up its libraries.
struct FormatRegistryOptions {
    /// The program's folder with a trailing "/"; empty: the folder of /proc/self/exe.
    UString programFolder;
    /// Source of "Path64"/"Path"; null: the program folder is used.
    ILibraryPathSettings* settings = nullptr;
    uint32_t largePageFlags = 0;
    bool largePages = false;
    bool caseSensitiveOverride = false;
    bool caseSensitive = false;
};

class FormatRegistry final : public ComObject<CodecList, HasherList> {
  public:
    FormatRegistry() = default;
    ~FormatRegistry() override;

    /// Builds the registry; S_OK, or the error of a library's SetCodecs.
    [[nodiscard]] HRESULT Load(const FormatRegistryOptions& options);
    /// Appends the built-in checksum-file format after the sorted ones.
    void AddHashFormat(BuiltinCreateFunc reader, BuiltinCreateFunc writer);

    int FindFormatByName(UStringView name) const;
    int FindExtension(int format, UStringView ext) const {
        return m_formats[format].FindExtension(ext);
    }
    [[nodiscard]] HRESULT CreateReader(int format, ComPtr<ArchiveReader>& out) const;
    [[nodiscard]] HRESULT CreateWriter(int format, ComPtr<ArchiveWriter>& out) const;
    /// "Codec Load Error: " lines, joined with line feeds.
    UString LoadErrorsText() const;

    const std::vector<FormatInfo>& Formats() const { return m_formats; }
    const std::vector<LibraryRecord>& Libraries() const { return m_libs; }
    const std::vector<MethodRecord>& Methods() const { return m_methods; }
    const std::vector<HasherRecord>& Hashers() const { return m_hashers; }
    const std::vector<LoadError>& Errors() const { return m_errors; }
    const UString& MissingMainLibrary() const { return m_missingMain; }
    const UString& LibraryFolder() const { return m_libFolder; }
    bool NeedSetCodecs() const { return m_needSetCodecs; }
    /// True when the format's library does not take the codec list itself.
    bool FormatNeedsCodecList(int format) const;

    // CodecList
    HRESULT GetNumMethods(uint32_t* count) override;
    HRESULT GetMethodProperty(uint32_t index, PROPID id, PROPVARIANT* value) override;
    HRESULT CreateDecoder(uint32_t index, const Iid* iid, void** coder) override;
    HRESULT CreateEncoder(uint32_t index, const Iid* iid, void** coder) override;
    // HasherList
    uint32_t GetNumHashers() override;
    HRESULT GetHasherProp(uint32_t index, PROPID id, PROPVARIANT* value) override;
    HRESULT CreateHasher(uint32_t index, Hasher** hasher) override;

  private:
    void LoadLibraryFile(const UString& path, bool preCheck, const FormatRegistryOptions& o);
    HRESULT ReadMethods(LibraryRecord& lib, int libIndex);
    HRESULT ReadFormats(LibraryRecord& lib, int libIndex);
    void LoadFolder(const UString& folder, const FormatRegistryOptions& o);
    void UnloadAll();

    std::vector<LibraryRecord> m_libs;
    std::vector<FormatInfo> m_formats;
    std::vector<MethodRecord> m_methods;
    std::vector<HasherRecord> m_hashers;
    std::vector<LoadError> m_errors;
    UString m_missingMain;
    UString m_libFolder;
    bool m_needSetCodecs = false;
};

/// The library folder rule: the program folder when it holds the main library or one of
/// the plug-in folders, else the first settings value naming a folder with the library.
UString FindLibraryFolder(const UString& programFolder, ILibraryPathSettings* settings);

/// Text of a result code as the error lines show it.
UString ResultText(HRESULT code);

/// Options and hash handlers used when the process-wide registry is first started.
void ConfigureFormatRegistry(FormatRegistryOptions options, BuiltinCreateFunc hashReader,
                             BuiltinCreateFunc hashWriter);
/// The process-wide registry, created and loaded on first use under a lock. Fails with
/// the load error, or E_NOTIMPL when no format was found (the registry is then dropped
/// and the next call tries again).
[[nodiscard]] HRESULT StartFormatRegistry(ComPtr<FormatRegistry>& out);
/// Drops the process-wide registry (at process exit).
void ReleaseFormatRegistry();
