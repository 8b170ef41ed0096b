#pragma once
// The password new members of an encrypted archive get: an archive that holds encrypted
// files must not gain plain ones beside them, so an update that writes new data takes the
// password the user gave for the archive (or asks for it) and checks that it opens the
// archive's encrypted files before anything is written.
//
// Thread contract: runs on the update's worker thread, with the reader the update uses.
#include "base/IArchive.h"
#include "base/UString.h"

/// The password does not open the archive's encrypted files: nothing was changed.
constexpr HRESULT kUpdateWrongPassword = static_cast<HRESULT>(0x80040207u);

/// The archive index of the smallest encrypted file of the archive (the cheapest one to
/// test a password with), or -1 when no file is encrypted.
[[nodiscard]] int32_t FindEncryptedProbe(ArchiveReader& reader);

/// The password for new members: the one `progress` knows (PasswordSource2), else its
/// PasswordSource asks. It is checked by testing item `probe`. E_ABORT when the user
/// cancels, kUpdateWrongPassword when the test fails, E_NOTIMPL without any password source.
[[nodiscard]] HRESULT ResolveUpdatePassword(ArchiveReader& reader, uint32_t probe,
                                            IUnknown* progress, UString& password);
