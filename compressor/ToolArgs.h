#pragma once
// The tool's command line: the job letter, the switches the file manager sends, the
// switches for use from a terminal, and the paths after " -- ".
//
// Thread contract: plain values and a pure parser.
#include <cstdint>
#include <vector>

#include "base/UString.h"

/// The tool's exit codes.
enum ToolExit : int {
    kExitOk = 0,
    kExitWarnings = 1,    // some items failed
    kExitFatal = 2,       // the job could not be done, or an item's data was damaged
    kExitBadCommand = 3,  // the command line (or its file list) is wrong
    kExitCancelled = 4,
};

struct ToolArgs {
    char16_t job = 0;                  // a, x, t, h, b
    UString listReference;             // after -i or -ai ("#tnMapN:bytes:tnEventN")
    bool noArchiveName = false;        // -an
    bool emptyFirstPath = false;       // the first path given was "" (it is not kept)
    bool showDialog = false;           // -ad
    UString type;                      // -t
    bool email = false;                // -seml.
    bool largePages = false;           // -slp
    bool addExtension = false;         // -saa (-sae: the name is used as given)
    UString outputFolder;              // -o
    bool eliminateDuplicates = false;  // -spe
    int32_t zoneMode = -1;             // -snz
    UString checksumMethod;            // -scrc
    UString benchMethod;               // -mm= of b ("*": every method)
    UString method;                    // -mm= of a: the compression method
    bool yes = false;                  // -y
    UString password;                  // -p
    bool passwordGiven = false;
    int level = -1;            // -mx=0..9
    UString encryption;        // -mem= (zip: aes256, zipcrypto)
    int encryptNames = -1;     // -mhe=on 1, -mhe=off 0 (tn: the header is encrypted too)
    int pathMode = 0;          // -spm= full 0, current 1, none 2, absolute 3
    int overwriteMode = 0;     // -aoa 1 overwrite, -aos 2 skip, -aou 3 rename new,
                               // -aot 4 rename existing; 0 ask
    bool deleteAfter = false;  // -sdel
    /// -um=add (add and replace, 0), update (add new, replace older, 1), fresh (replace
    /// older, add nothing, 2), sync (update and remove what is gone from the sources, 3):
    /// the order of UpdateMode.
    int updateMode = 0;
    /// -spa=rel (relative to the sources' folder, 0), full (the whole path below "/", 1),
    /// none (file names only, 2): the order of AddPathMode.
    int addPathMode = 0;
    uint32_t threads = 0;       // -mmt= (0: one per processor)
    uint32_t benchSeconds = 0;  // -bt= seconds per method (0: the default)
    /// -v<size>[b|k|m|g], one per switch: volume k gets the k-th size, later ones the last.
    std::vector<uint64_t> volumeSizes;
    std::vector<UString> paths;  // plain paths (after " -- ", or bare)
};

/// Parses the arguments after the program name. False with `error` for an unknown job
/// or switch, a bad value, or a list switch used by a job that takes none.
[[nodiscard]] bool ParseToolArgs(const std::vector<UString>& args, ToolArgs& out, UString& error);

/// The compression methods a format offers (format and stream format as the registry
/// names them: zip, tn, tar with gzip ...; Hash offers none). The first is the default; a
/// format with one method lists just that one. Store (zip) and Copy (tn, tar) are what
/// level 0 means.
[[nodiscard]] std::vector<UString> FormatMethods(UStringView format, UStringView streamFormat);
/// The format's own spelling of `wanted` (any case; Store and Copy name each other);
/// false when the format does not offer it.
[[nodiscard]] bool FindFormatMethod(UStringView format, UStringView streamFormat,
                                    UStringView wanted, UString& method);
/// The message for a method that `shownFormat` does not offer.
[[nodiscard]] UString MethodRefusedText(UStringView shownFormat, UStringView wanted,
                                        const std::vector<UString>& offered);
