/*
 * Presents byte ranges of one stream as the items of a read-only archive. The opener feeds found
 * archives through AddItem, which also creates items for the space before them, and AddGapToEnd
 * then covers the rest of the file. After that, listing, extraction and GetStream all work from
 * the same sorted item vector and copy bytes unchanged from the shared input stream. Item indices
 * are positions in that vector, so they are stable only once filling is finished.
 */
#include "archive/ArchiveParser.h"

#include <algorithm>

#include "archive/Streams.h"
#include "base/PropIds.h"

namespace {
constexpr PROPID kParserProps[] = {kpidPath,    kpidSize,   kpidMTime,     kpidType,
                                   kpidComment, kpidOffset, kpidUnpackSize};
}

// Uses upper_bound, so an item with the same offset and size goes after the one already present.
// Inserting in the middle shifts the indices of later items.
void ArchiveParser::InsertSorted(const ParserItem& item) {
    auto it = std::upper_bound(
        m_items.begin(), m_items.end(), item, [](const ParserItem& a, const ParserItem& b) {
            return a.offset != b.offset ? a.offset < b.offset : a.size < b.size;
        });
    m_items.insert(it, item);
}

// If the last item ends at 100 and the new one starts at 150, a gap of 50 bytes at 100 is inserted
// first. The gap keeps formatIndex -1, which marks unknown data.
void ArchiveParser::AddItem(const ParserItem& item) {
    uint64_t end = 0;
    if (!m_items.empty())
        end = m_items.back().offset + m_items.back().size;
    if (item.offset > end) {
        ParserItem gap;
        gap.offset = end;
        gap.size = item.offset - end;
        InsertSorted(gap);
    }
    InsertSorted(item);
}

// The gap starts where the last item ends, so appending it keeps the order. With no items, a
// non-empty file becomes one gap covering all of it.
void ArchiveParser::AddGapToEnd(uint64_t fileSize) {
    uint64_t end = 0;
    if (!m_items.empty())
        end = m_items.back().offset + m_items.back().size;
    if (fileSize > end) {
        ParserItem gap;
        gap.offset = end;
        gap.size = fileSize - end;
        m_items.push_back(gap);
    }
}

// With the list emptied, later index lookups return E_INVALIDARG before touching the released
// stream.
HRESULT ArchiveParser::Close() {
    m_items.clear();
    m_stream = nullptr;
    return S_OK;
}

HRESULT ArchiveParser::GetNumberOfItems(uint32_t* count) {
    *count = uint32_t(m_items.size());
    return S_OK;
}

HRESULT ArchiveParser::GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) {
    if (index >= m_items.size())
        return E_INVALIDARG;
    const ParserItem& it = m_items[index];
    PropVariant v;
    switch (id) {
        case kpidPath: {
            // Names count from 1, so index 0 with extension "zip" is "1.zip", while a gap with
            // neither name nor extension is just its number.
            UString s = UFromU64(index + 1);
            if (!it.name.empty()) {
                s += u'.';
                s += it.name;
            } else if (!it.extension.empty()) {
                s += u'.';
                s += it.extension;
            }
            v = s;
            break;
        }
        case kpidSize:
        case kpidPackSize:
            if (!it.sizeUnknown)
                v = it.size;
            break;
        case kpidMTime:
            if (it.mtimeDefined)
                v = it.mtime;
            break;
        case kpidType:
            if (!it.type.empty())
                v = it.type;
            break;
        case kpidComment:
            if (!it.comment.empty())
                v = it.comment;
            break;
        case kpidNumSubDirs:
            if (it.numFoldersDefined)
                v = it.numFolders;
            break;
        case kpidNumSubFiles:
            if (it.numFilesDefined)
                v = it.numFiles;
            break;
        case kpidOffset:
            v = it.offset;
            break;
        case kpidUnpackSize:
            if (it.unpackSizeDefined)
                v = it.unpackSize;
            break;
        default:
            break;
    }
    // An unknown or undefined property is returned as an empty value with S_OK, not as an error.
    v.Detach(value);
    return S_OK;
}

// A count of 0xFFFFFFFF selects all items, and indices is then not read.
HRESULT ArchiveParser::Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                               ExtractCallback* cb) {
    const bool all = count == 0xFFFFFFFFu;
    if (all)
        count = uint32_t(m_items.size());
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t idx = all ? i : indices[i];
        // Bad indices are skipped in the total and rejected in the second loop, after the items
        // before them have been processed.
        if (idx < m_items.size())
            total += m_items[idx].size;
    }
    TN_RINOK(cb->SetTotal(total));
    uint64_t done = 0;
    std::vector<uint8_t> buf(1 << 16);
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t idx = all ? i : indices[i];
        if (idx >= m_items.size())
            return E_INVALIDARG;
        const int32_t mode = testMode ? kAskTest : kAskExtract;
        ComPtr<ISequentialOutStream> out;
        TN_RINOK(cb->GetStream(idx, out.Out(), mode));
        // In extract mode a null stream means the callback skips this item. Its size still counts
        // as done so that progress stays in line with the total.
        if (!out && !testMode) {
            done += m_items[idx].size;
            continue;
        }
        TN_RINOK(cb->PrepareOperation(mode));
        const ParserItem& it = m_items[idx];
        // The stream is shared between items, so its position has to be set again for each one.
        TN_RINOK(m_stream->Seek(int64_t(it.offset), kSeekSet, nullptr));
        uint64_t rem = it.size;
        int32_t result = kOpOk;
        while (rem > 0) {
            // The minimum is taken in 64 bits before narrowing, so a remainder above 4 GiB is not
            // truncated.
            const uint32_t want = uint32_t(std::min<uint64_t>(rem, buf.size()));
            uint32_t got = 0;
            TN_RINOK(m_stream->Read(buf.data(), want, &got));
            // A short file fails this item alone; the loop goes on to the next one.
            if (got == 0) {
                result = kOpUnexpectedEnd;
                break;
            }
            if (out)
                TN_RINOK(WriteStream(out.Get(), buf.data(), got));
            rem -= got;
            done += got;
            TN_RINOK(cb->SetCompleted(&done));
        }
        // Releases the output before reporting, so this function no longer holds it when the
        // callback handles the result.
        out = nullptr;
        TN_RINOK(cb->SetOperationResult(result));
    }
    return S_OK;
}

// The value is left empty, so a parser level names no main sub-file for OpenChain to descend into.
HRESULT ArchiveParser::GetArchiveProperty(PROPID, PROPVARIANT* value) {
    PropVariantClear(value);
    return S_OK;
}

HRESULT ArchiveParser::GetNumberOfProperties(uint32_t* count) {
    *count = uint32_t(std::size(kParserProps));
    return S_OK;
}

HRESULT ArchiveParser::GetPropertyInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) {
    if (index >= std::size(kParserProps))
        return E_INVALIDARG;
    *name = nullptr;
    *id = kParserProps[index];
    *type = PropIdType(*id);
    return S_OK;
}

HRESULT ArchiveParser::GetNumberOfArchiveProperties(uint32_t* count) {
    *count = 0;
    return S_OK;
}

HRESULT ArchiveParser::GetArchivePropertyInfo(uint32_t, BSTR*, PROPID*, VARTYPE*) {
    return E_INVALIDARG;
}

HRESULT ArchiveParser::GetStream(uint32_t index, ISequentialInStream** stream) {
    *stream = nullptr;
    if (index >= m_items.size())
        return E_INVALIDARG;
    const ParserItem& it = m_items[index];
    // Covers only the item's byte range and reads through the shared stream, without copying data.
    // Detach hands the reference to the caller.
    auto s = MakeCom<SubStream>(m_stream, it.offset, it.size);
    *stream = s.Detach();
    return S_OK;
}
