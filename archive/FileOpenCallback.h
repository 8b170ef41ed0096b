#pragma once
// The open callback for archives opened from files: progress and password questions go
// to a small UI seam; other volumes of a multi-volume archive are opened beside the file.
//
// Thread contract: used by the thread that opens the archive; the UI seam is called on
// that thread and decides itself how to reach the window.
#include <list>
#include <unordered_map>
#include <vector>

#include "archive/Streams.h"
#include "base/IArchive.h"

/// What the open asks of the user interface.
class IOpenUi {
  public:
    virtual ~IOpenUi() = default;
    virtual HRESULT OpenSetTotal(const uint64_t* files, const uint64_t* bytes) = 0;
    virtual HRESULT OpenSetCompleted(const uint64_t* files, const uint64_t* bytes) = 0;
    /// The password for an encrypted archive; E_ABORT when the user cancels.
    virtual HRESULT AskOpenPassword(UString& password) = 0;
};

class FileOpenCallback final
    : public ComObject<OpenCallback, VolumeCallback, SubArchiveNamer, PasswordSource> {
  public:
    /// folder ends with "/". ui and forward may be null.
    FileOpenCallback(UString folder, UString fileName, IOpenUi* ui,
                     ComPtr<OpenCallback> forward = nullptr);
    ~FileOpenCallback() override;

    /// Reads the archive file's information; false with errno when it is missing.
    [[nodiscard]] bool Init();

    HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) override;
    HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) override;
    HRESULT GetProperty(PROPID id, PROPVARIANT* value) override;
    HRESULT GetStream(const char16_t* name, IInStream** stream) override;
    HRESULT SetSubArchiveName(const char16_t* name) override;
    HRESULT GetPassword(BSTR* password) override;

    bool PasswordWasAsked() const { return m_passwordWasAsked; }
    const UString& Password() const { return m_password; }
    bool PasswordDefined() const { return m_passwordDefined; }
    /// Paths of the other volumes that a reader still holds (the ones the open archive
    /// uses), and their total size.
    std::vector<UString> UsedVolumes(uint64_t* totalSize) const;
    /// At most this many volume files keep a descriptor open (the rest reopen on access).
    void SetMaxOpenVolumes(size_t n) { m_maxOpen = n; }

  private:
    void Touch(FileInStream* s);

    struct Volume {
        UString path;
        uint64_t size = 0;
        ComPtr<FileInStream> stream;
    };

    UString m_folder;
    UString m_fileName;
    IOpenUi* m_ui;
    ComPtr<OpenCallback> m_forward;
    bool m_subArchiveMode = false;
    UString m_subArchiveName;
    bool m_passwordWasAsked = false;
    bool m_passwordDefined = false;
    UString m_password;
    // File information of the current file.
    bool m_infoValid = false;
    uint64_t m_size = 0;
    uint32_t m_mode = 0;
    FileTime m_ctime, m_atime, m_mtime;
    std::vector<Volume> m_volumes;
    std::list<FileInStream*> m_lru;  // open descriptors, most recent first
    std::unordered_map<FileInStream*, std::list<FileInStream*>::iterator> m_lruPos;
    size_t m_maxOpen = 5570556;
};
