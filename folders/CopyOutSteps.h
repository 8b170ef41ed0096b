#pragma once
// The steps that the copy-outs of single items (alternate streams, devices) share: the
// totals and the destination at the start, the overwrite question for each item.
//
// Thread contract: called on the operation's thread, with its sink.
#include "base/FileTime.h"
#include "folders/IPanelFolder.h"

/// Reports `total` bytes in `count` items and reads the destination: `dest` is it, and
/// `intoFolder` tells whether it names a folder (ending in "/" or ":"); a file name takes
/// one item only. E_INVALIDARG for an empty destination or several items to one file.
[[nodiscard]] HRESULT StartCopyOut(ICopyOutSink* sink, uint64_t total, uint32_t count,
                                   const char16_t* destPath, UString& dest, bool& intoFolder);

/// Asks the sink whether `source` (`size` bytes, time `time`) may go to `target`, which the
/// answer may rename. `write` false: the item is skipped and `total` (told again) loses
/// its size; otherwise the sink is told the item that is copied now.
[[nodiscard]] HRESULT AskCopyOutItem(ICopyOutSink* sink, const UString& source,
                                     const FILETIME& time, uint64_t size, UString& target,
                                     uint64_t& total, bool& write);
