#pragma once
// The hashers the format library offers, in a fixed id order.
//
// Thread contract: the list is immutable and may be used from any thread; each Hasher it
// creates is used by one thread at a time.
#include "base/IArchive.h"

/// Returns a new reference to the list of hashers.
[[nodiscard]] HRESULT CreateHasherList(HasherList** out);
