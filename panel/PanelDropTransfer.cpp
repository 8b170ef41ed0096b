/*
 * Turns the drag records into byte strings and back. Each message is built around the fixed
 * 112-byte record, with a token, a length-prefixed text or a result code before or after it. Put32
 * and Get32 fix the byte order, and the decoders check lengths before they read. A decoder that
 * returns false may already have filled part of its output, so callers must use the output only
 * after true.
 */
#include "panel/PanelDropTransfer.h"

#include <cstring>
#include <random>

namespace {

// Least significant byte first, whatever the host's order: 0x1A0003 is stored as 03 00 1A 00. The
// string must already reach at + 4.
void Put32(std::string& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) out[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

uint32_t Get32(std::string_view in, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= uint32_t(uint8_t(in[at + size_t(i)])) << (8 * i);
    return v;
}

void Append32(std::string& out, uint32_t v) {
    const size_t at = out.size();
    out.resize(at + 4);
    Put32(out, at, v);
}

/// A UTF-8 text with its 4-byte length; false when it does not fit.
bool ReadText(std::string_view in, size_t& at, UString& text) {
    // Needs at <= in.size(), or the unsigned subtraction wraps. Comparing what remains, instead of
    // adding n to at, keeps a huge length from overflowing the test.
    if (in.size() - at < 4)
        return false;
    const uint32_t n = Get32(in, at);
    at += 4;
    if (in.size() - at < n)
        return false;
    const std::string utf8(in.substr(at, n));
    // A NUL inside the text is refused, as it would cut the path short wherever it is used as a C
    // string.
    if (utf8.find('\0') != std::string::npos)
        return false;
    text = Utf8ToU(utf8);
    at += n;
    return true;
}

void AppendText(std::string& out, const UString& text) {
    const std::string utf8 = UToUtf8(text);
    Append32(out, uint32_t(utf8.size()));
    out += utf8;
}

}  // namespace

std::string EncodeTransfer(const TransferInfo& info) {
    // Starts as zeros, so the offsets not written below (12, 20, 36 to 63 and 100 to 111) go out
    // as zero.
    std::string out(kTransferInfoSize, '\0');
    Put32(out, 0, info.version);
    Put32(out, 4, uint32_t(kTransferInfoSize));
    Put32(out, 8, 1);
    Put32(out, 16, 0x1A0003);
    Put32(out, 24, 3);
    Put32(out, 28, 8);
    Put32(out, 32, info.pid);
    Put32(out, 64, info.flags);
    Put32(out, 68, info.event);
    Put32(out, 72, info.keyState);
    Put32(out, 76, info.effects);
    // Negative coordinates survive the trip: -1 is sent as 0xFFFFFFFF and the cast in
    // DecodeTransfer makes it -1 again.
    Put32(out, 80, uint32_t(info.x));
    Put32(out, 84, uint32_t(info.y));
    Put32(out, 88, info.operation);
    Put32(out, 92, info.kind);
    Put32(out, 96, info.folderKind);
    return out;
}

bool DecodeTransfer(std::string_view bytes, uint32_t version, TransferInfo& info) {
    // The length test comes first, so Get32 never reads past a short input. A size field above 112
    // passes, yet the callers still take what follows from offset 112.
    if (bytes.size() < kTransferInfoSize || Get32(bytes, 4) < kTransferInfoSize ||
        Get32(bytes, 0) != version)
        return false;
    info.version = version;
    info.pid = Get32(bytes, 32);
    info.flags = Get32(bytes, 64);
    info.event = Get32(bytes, 68);
    info.keyState = Get32(bytes, 72);
    info.effects = Get32(bytes, 76);
    info.x = int32_t(Get32(bytes, 80));
    info.y = int32_t(Get32(bytes, 84));
    info.operation = Get32(bytes, 88);
    info.kind = Get32(bytes, 92);
    info.folderKind = Get32(bytes, 96);
    return true;
}

DragToken NewDragToken() {
    std::random_device random;
    DragToken token;
    // Each draw fills four bytes, so the 16-byte token takes four draws; the token size must stay
    // a multiple of 4.
    for (size_t i = 0; i < token.size(); i += 4) {
        const uint32_t v = random();
        std::memcpy(token.data() + i, &v, 4);
    }
    return token;
}

std::string EncodeSourceRecord(const DragSourceRecord& record) {
    std::string out = EncodeTransfer(record.info);
    out.append(reinterpret_cast<const char*>(record.token.data()), record.token.size());
    AppendText(out, record.folder);
    return out;
}

bool DecodeSourceRecord(std::string_view bytes, DragSourceRecord& record) {
    if (!DecodeTransfer(bytes, kTransferFromSource, record.info) ||
        bytes.size() < kTransferInfoSize + record.token.size())
        return false;
    std::memcpy(record.token.data(), bytes.data() + kTransferInfoSize, record.token.size());
    size_t at = kTransferInfoSize + record.token.size();
    // The text must end exactly at the end of the input; trailing bytes make the record invalid.
    return ReadText(bytes, at, record.folder) && at == bytes.size();
}

std::string EncodeRequest(const DropTransferRequest& request) {
    // Here the token leads and the record follows, the reverse of EncodeSourceRecord;
    // DecodeRequest relies on this order.
    std::string out(reinterpret_cast<const char*>(request.token.data()), request.token.size());
    out += EncodeTransfer(request.info);
    AppendText(out, request.targetFolder);
    return out;
}

bool DecodeRequest(std::string_view bytes, DropTransferRequest& request) {
    if (bytes.size() < request.token.size())
        return false;
    std::memcpy(request.token.data(), bytes.data(), request.token.size());
    // With the token cut off, the record's offsets and kTransferInfoSize count from the start of
    // the view again.
    bytes.remove_prefix(request.token.size());
    if (!DecodeTransfer(bytes, kTransferFromTarget, request.info))
        return false;
    size_t at = kTransferInfoSize;
    return ReadText(bytes, at, request.targetFolder) && at == bytes.size();
}

std::string EncodeReply(const DropTransferReply& reply) {
    std::string out = EncodeTransfer(reply.info);
    Append32(out, uint32_t(reply.result));
    return out;
}

bool DecodeReply(std::string_view bytes, DropTransferReply& reply) {
    // A reply has no variable part, so only exactly 116 bytes are accepted: the record and the
    // 4-byte result.
    if (bytes.size() != kTransferInfoSize + 4 ||
        !DecodeTransfer(bytes, kTransferFromSource, reply.info))
        return false;
    reply.result = HRESULT(Get32(bytes, kTransferInfoSize));
    return true;
}

std::string Frame(const std::string& payload) {
    // The length counts the payload without its own four bytes: a 116-byte reply becomes a
    // 120-byte message.
    std::string out;
    Append32(out, uint32_t(payload.size()));
    return out + payload;
}
