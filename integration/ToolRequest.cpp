/*
 * Builds tool command lines as lists of argument pieces, and the data that goes with them. Each
 * factory adds its switches in a fixed order and sets the wait mode; the reference is filled in
 * later, when Text or Arguments is called, because the names are known only after the shared
 * objects exist. MakeFileListBlock and MakeListReference write the formats that the list reader
 * takes apart again.
 */
#include "integration/ToolRequest.h"

// The piece keeps only its prefix and the list mark. m_listArg also makes HasFileList true, which
// tells the launcher to create the shared block.
void ToolRequest::AddList(UString prefix) {
    m_listArg = int(m_args.size());
    m_args.push_back({std::move(prefix), {}, false, true});
}

// Has no list and keeps the default ToolWait::None, so the launcher returns right after the start.
ToolRequest ToolRequest::Benchmark(bool allMethods, bool largePages) {
    ToolRequest r;
    r.Add(u"b");
    if (allMethods)
        r.Add(u"-mm=*");
    if (largePages)
        r.Add(u"-slp");
    return r;
}

ToolRequest ToolRequest::Add(const UString& folder, const UString& archiveName, const UString& type,
                             bool addExtension, bool email, bool showDialog, bool waitForEnd,
                             bool largePages) {
    ToolRequest r;
    r.Add(u"a");
    r.AddList(u"-i");
    if (!type.empty())
        r.Add(u"-t" + type);
    if (email)
        r.Add(u"-seml.");
    if (showDialog)
        r.Add(u"-ad");
    if (largePages)
        r.Add(u"-slp");
    if (archiveName.empty())
        r.Add(u"-an");
    r.Add(addExtension ? u"-saa" : u"-sae");
    r.Add(u"--");
    // The blank affects only Text, which then ends in "-- "; Arguments gets no empty argument for
    // it. Otherwise folder and name are joined as they are, so `folder` must bring its own final
    // separator.
    if (archiveName.empty())
        r.m_trailingBlank = true;
    else
        r.AddQuoted(UString(), folder + archiveName);
    r.m_wait = waitForEnd ? ToolWait::UntilEnd : ToolWait::EndOrEvent;
    return r;
}

ToolRequest ToolRequest::Extract(const UString& outputFolder, bool showDialog,
                                 bool eliminateDuplicates, int32_t zoneMode, bool largePages) {
    ToolRequest r;
    r.Add(u"x");
    if (!outputFolder.empty())
        r.AddQuoted(u"-o", outputFolder);
    if (eliminateDuplicates)
        r.Add(u"-spe");
    // Zero is a real mode and sends "-snz0"; only negative values leave the switch out.
    if (zoneMode >= 0)
        r.Add(u"-snz" + UFromI64(zoneMode));
    if (showDialog)
        r.Add(u"-ad");
    if (largePages)
        r.Add(u"-slp");
    r.Add(u"-an");
    r.AddList(u"-ai");
    r.m_wait = ToolWait::EndOrEvent;
    return r;
}

ToolRequest ToolRequest::Test(bool hashFile, bool largePages) {
    ToolRequest r;
    r.Add(u"t");
    if (hashFile)
        r.Add(u"-thash");
    if (largePages)
        r.Add(u"-slp");
    r.Add(u"-an");
    r.AddList(u"-ai");
    r.m_wait = ToolWait::EndOrEvent;
    return r;
}

ToolRequest ToolRequest::Checksums(const UString& method, bool largePages) {
    ToolRequest r;
    r.Add(u"h");
    if (!method.empty())
        r.Add(u"-scrc" + method);
    if (largePages)
        r.Add(u"-slp");
    r.AddList(u"-i");
    r.m_wait = ToolWait::EndOrEvent;
    return r;
}

ToolRequest ToolRequest::ChecksumFile(const UString& folder, const UString& name, bool largePages) {
    // For the folder "/d/" and the name "s" without large pages this gives: a -i<reference> -thash
    // -sae -- "/d/s".
    ToolRequest r = Add(folder, name, u"hash", false, false, false, false, largePages);
    r.m_wait = ToolWait::EndOrEvent;
    return r;
}

// An Extract to "/out/" with no options reads: x -o"/out/" -an -ai#tnMap1:14:tnEvent2. The quotes
// enclose the value only, not its prefix.
UString ToolRequest::Text(const UString& listReference) const {
    UString out;
    for (size_t i = 0; i < m_args.size(); i++) {
        const Arg& a = m_args[i];
        if (i > 0)
            out += u' ';
        out += a.prefix;
        if (a.list)
            out += listReference;
        else if (a.quoted)
            out += u'"' + a.value + u'"';
        else
            out += a.value;
    }
    if (m_trailingBlank)
        out += u' ';
    return out;
}

// No shell splits these strings, so a value with blanks stays one argument without quotes: the
// example of Text gives "-o/out/" here.
std::vector<UString> ToolRequest::Arguments(const UString& listReference) const {
    std::vector<UString> out;
    out.reserve(m_args.size());
    for (const Arg& a : m_args) out.push_back(a.prefix + (a.list ? listReference : a.value));
    return out;
}

// The paths "/a" and "/b" need 1 + 3 + 3 = 7 units, or 14 bytes. An empty list gives one unit, the
// smallest block the reader accepts; an empty path would give two zeros in a row, which it
// refuses.
std::u16string MakeFileListBlock(const std::vector<UString>& paths) {
    size_t units = 1;
    for (const UString& p : paths) units += p.size() + 1;
    std::u16string block;
    block.reserve(units);
    block.push_back(u'\0');
    for (const UString& p : paths) {
        block += p;
        block.push_back(u'\0');
    }
    return block;
}

// `bytes` is the size in bytes, not in units; the reader halves it.
UString MakeListReference(const UString& mapName, uint64_t bytes, const UString& eventName) {
    return u"#" + mapName + u":" + UFromU64(bytes) + u":" + eventName;
}
