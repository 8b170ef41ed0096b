#pragma once
// The open of one archive level: the candidate formats by extension and content, the
// attempts at the start of the data, and the scan for archives that start later in it,
// whose finds become the parser result.
//
// Thread contract: an opener serves one open on one thread. It fills the record it is
// given and holds references to the record, the options and the type, which outlive it.
#include <algorithm>
#include <vector>

#include "archive/ArchiveChain.h"
#include "archive/ArchiveParser.h"

/// How far into the data an archive of a known format is looked for (8 MiB).
inline constexpr uint64_t kMaxCheckStartPosition = 8u << 20;

/// The name part of a path ("/" or "\" separated).
UString FileNameOf(UStringView path);
/// An archive property that reads as true; false when it is absent or not a boolean.
bool ReadArcBool(ArchiveReader* r, PROPID id);
/// An archive property as an unsigned number; false when it is absent or not a number.
bool ReadArcU64(ArchiveReader* r, PROPID id, uint64_t& out);

/// Everything one single-level open works with. Run() returns S_OK with the reader, its
/// stream and format in the record, S_FALSE when the data is no archive (the record's
/// non-open error tells the best failed attempt), or the first error of a reader, the
/// stream or the callback (E_ABORT when the user cancels).
class LevelOpener final {
  public:
    LevelOpener(ArchiveRecord& arc, OpenOptions& o, const OpenType& t)
        : m_arc(arc), m_o(o), m_t(t), m_reg(*o.registry), m_formats(o.registry->Formats()) {}
    HRESULT Run();

  private:
    bool IsExcluded(int f) const {
        return std::binary_search(m_o.excludedFormats.begin(), m_o.excludedFormats.end(), f);
    }
    const OpenAcceptance& Triple(int f) const {
        if (m_forced)
            return m_t.forced;
        if (m_isMain[f] && !m_extUnknown)
            return m_t.matchingExt;
        return m_extUnknown ? m_t.unknownExt : m_t.wrongExt;
    }
    bool IsPreArc(int f) const { return m_formats[f].IsPreArcOrExeName(); }
    HRESULT Prepare(int f, ComPtr<ArchiveReader>& reader);
    HRESULT OpenWithPhySize(ArchiveReader* r, IInStream* s, const uint64_t* maxStart, bool needPhy,
                            OpenCallback* cb, uint64_t progressBase);
    void ReadBasicProps(ArchiveReader* r, uint64_t startPos, HRESULT openResult);
    HRESULT CheckZerosTail(uint64_t pos);
    /// Learns the stream's size when it was left for later (see m_sizeDeferred).
    HRESULT SettleFileSize();
    void ApplyZerosTail();
    HRESULT Take(int f, ComPtr<ArchiveReader> reader, ComPtr<IInStream> stream);
    void ReadParserProps(ArchiveReader* r, int f, ParserItem& item);
    HRESULT FirstPass(bool& done);

    // The scan for archives that start later in the data, step by step.
    struct ScanHead;
    struct FrontalResult;
    struct SignatureIndex;
    struct ScanWindow;
    struct Attempt;
    HRESULT Scan();
    HRESULT ReadScanHead(ScanHead& head);
    std::vector<int> FrontalOrder(const ScanHead& head);
    HRESULT TestFrontal(const std::vector<int>& frontal, FrontalResult& out);
    bool BuildSignatureIndex(SignatureIndex& index);
    HRESULT RefillWindow(ScanWindow& w, uint64_t pos);
    HRESULT WalkSignatures(const SignatureIndex& index, uint64_t pos, bool& taken);
    HRESULT ReportScan(uint64_t pos);
    HRESULT ParserResult();
    HRESULT TryAtPosition(int f, uint64_t start, Attempt& a);

    ArchiveRecord& m_arc;
    OpenOptions& m_o;
    const OpenType& m_t;
    FormatRegistry& m_reg;
    const std::vector<FormatInfo>& m_formats;
    ComPtr<IInStream> m_stream;
    UString m_ext;
    std::vector<int> m_order;
    std::vector<bool> m_isMain;
    std::vector<bool> m_excludedFromScan;
    std::vector<bool> m_markedFrontal;
    size_t m_numMain = 0;
    bool m_forced = false;
    bool m_extUnknown = false;
    uint64_t m_fileSize = 0;
    // The size of decoded data costs a decoding pass of its own until something has read
    // to its end: the first pass opens without it (a tar scan reads to the end anyway)
    // and learns it after, at the cost of the few bytes left.
    bool m_sizeDeferred = false;
    ComPtr<ArchiveParser> m_parser;
    int m_splitFormat = -1;
    int m_numTaken = 0;
};
