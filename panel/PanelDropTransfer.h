#pragma once
// The records two windows of this program exchange during a drag, so that a drop target in
// another process can ask the source to copy archive items straight into its folder: the
// 112-byte transfer record (version 3 from a source, 2 from a target), the source's record
// carried in the drag data (the record, a random drag token and the folder the items are
// in), and the request and answer sent over the source's local channel.
//
// Thread contract: pure functions, any thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/HResult.h"
#include "base/UString.h"

struct TransferInfo {
    uint32_t version = 0;
    uint32_t pid = 0;
    uint32_t flags = 0;
    uint32_t event = 0;
    uint32_t keyState = 0;
    uint32_t effects = 0;
    int32_t x = 0, y = 0;
    uint32_t operation = 0;
    uint32_t kind = 0;
    uint32_t folderKind = 0;
};
constexpr size_t kTransferInfoSize = 112;
constexpr uint32_t kTransferFromTarget = 2, kTransferFromSource = 3;
// Target events and drop kinds.
constexpr uint32_t kTransferLeave = 1, kTransferEnter = 2, kTransferOver = 3, kTransferDrop = 4,
                   kTransferAfterDrop = 5;
constexpr uint32_t kDropKindCancelled = 1, kDropKindFolder = 2, kDropKindArchive = 3,
                   kDropKindCompress = 4;
// Flags of source records.
constexpr uint32_t kSourceCopiesItself = 2, kSourcePlainFiles = 8, kSourceFromArchive = 0x450,
                   kSourceTargetFolderReceived = 0x100, kSourceExtracted = 0x800,
                   kSourceLeftButton = 0x4000, kSourceRightButton = 0x8000;
// Flags of target records.
constexpr uint32_t kTargetCancelled = 1, kTargetSourceCopies = 2, kTargetHandled = 4,
                   kTargetFromMenu = 0x10000;

std::string EncodeTransfer(const TransferInfo& info);
/// Reads a record: shorter than 112 bytes, a size field below 112 or a version other than
/// `version` is refused.
bool DecodeTransfer(std::string_view bytes, uint32_t version, TransferInfo& info);

using DragToken = std::array<uint8_t, 16>;
/// A fresh random token naming one drag.
DragToken NewDragToken();

/// What the source offers in its drag data.
struct DragSourceRecord {
    TransferInfo info;
    DragToken token{};
    UString folder;  ///< the panel path of the dragged items
};
std::string EncodeSourceRecord(const DragSourceRecord& record);
bool DecodeSourceRecord(std::string_view bytes, DragSourceRecord& record);

/// A target's request: copy the items of drag `token` into `targetFolder`.
struct DropTransferRequest {
    DragToken token{};
    TransferInfo info;  ///< the target's drop record
    UString targetFolder;
};
std::string EncodeRequest(const DropTransferRequest& request);
bool DecodeRequest(std::string_view bytes, DropTransferRequest& request);

/// The source's answer: its record (flag kSourceCopiesItself when it took the copy) and the
/// result of the copy.
struct DropTransferReply {
    TransferInfo info;
    HRESULT result = E_FAIL;
};
std::string EncodeReply(const DropTransferReply& reply);
bool DecodeReply(std::string_view bytes, DropTransferReply& reply);

/// Messages on the channel are a 4-byte little-endian length and that many bytes; longer
/// than this is refused.
constexpr uint32_t kTransferMessageLimit = 1u << 20;
std::string Frame(const std::string& payload);
