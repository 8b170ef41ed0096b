/*
 * Looks a file name's extension up in a space-separated list by searching for it as one text key.
 */
#include "panel/ExtensionRules.h"

const char16_t kExternalFirstExtensions[] =
    u" exe bat ps1 com lnk chm msi doc dot xls ppt pps wps wpt wks xlr wdb vsd pub docx docm"
    u" dotx dotm xlsx xlsm xltx xltm xlsb xps xlam pptx pptm potx potm ppam ppsx ppsm vsdx xsn"
    u" mpp msg dwf flv swf epub odt ods wb3 pdf ps txt xml xsd xsl xslt hxk hxc htm html xhtml"
    u" xht mht mhtml htw asp aspx css cgi jsp shtml h hpp hxx c cpp cxx m mm go swift awk sed"
    u" hta js json php php3 php4 php5 phptml pl pm py pyo rb tcl ts vbs asm mak clw csproj"
    u" vcproj sln dsp dsw ";

bool HasExtensionIn(UStringView name, const char16_t* list) {
    const size_t dot = name.rfind(u'.');
    if (dot == UStringView::npos)
        return false;
    const UStringView ext = name.substr(dot + 1);
    if (ext.empty() || ext.size() > 32)
        return false;
    UString key = u" ";
    for (char16_t c : ext) {
        // Refusing the space (32) keeps an extension such as "doc dot" from matching across two
        // neighbouring entries.
        if (c < 33 || c > 127)
            return false;
        key += (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    }
    key += u' ';
    // The spaces around the key force a whole-entry match: " h " does not hit "hpp".
    return UStringView(list).find(key) != UStringView::npos;
}
