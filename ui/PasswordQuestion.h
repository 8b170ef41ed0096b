#pragma once
// The password question shared by the extraction and open callbacks: asked once per
// operation, the answer kept for the rest of it. Worker thread.
#include "base/PropVariant.h"
#include "ui/ProgressWorker.h"

struct PasswordState {
    bool defined = false;
    UString password;
};

/// Returns the known password or asks for it (ShowPassword read from settings when
/// useSetting, written back only when the user toggled it). E_ABORT on Cancel.
[[nodiscard]] HRESULT GetPasswordOnce(ProgressWorker& worker, IOperationSettings* settings,
                                      bool useSetting, PasswordState& state, BSTR* out);
