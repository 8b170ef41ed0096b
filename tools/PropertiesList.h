#pragma once
// The rows of the properties view: the two-column list (name, value) of the selected
// items, the folder, its summary and every archive level; and the list shown for disk
// items when the desktop has no properties window of its own.
//
// Thread contract: window thread; reads the folder's properties only.
#include <cstdint>
#include <utility>
#include <vector>

#include "base/TextSource.h"
#include "base/UString.h"
#include "folders/IPanelFolder.h"

using PropertyRow = std::pair<UString, UString>;

/// Appends one formatted row (nothing for an empty value); `name` is the folder's own
/// name of the property or null.
void AddPropRow(std::vector<PropertyRow>& rows, PROPID id, const char16_t* name,
                const PROPVARIANT& value, const ITextSource& texts);
/// The text of a raw property value.
UString RawPropText(PROPID id, const void* data, uint32_t size);

/// The list for `items` of `folder` (indices into the folder).
std::vector<PropertyRow> BuildPropertiesList(IPanelFolder* folder,
                                             const std::vector<uint32_t>& items,
                                             const ITextSource& texts);

/// Everything the disk says about `path` (not following a final link): size, the four
/// times to the nanosecond, mode, owner, links, inode, device, mount and xattrs.
std::vector<PropertyRow> DiskItemProperties(const UString& path, const ITextSource& texts,
                                            const UString& mountInfoPath = u"/proc/self/mountinfo");
