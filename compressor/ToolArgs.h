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
    kExitFatal = 2,       // the job could not be done
    kExitBadCommand = 3,  // the command line (or its file list) is wrong
    kExitCancelled = 4,
};

struct ToolArgs {
    char16_t job = 0;                  // a, x, t, h, b
    UString listReference;             // after -i or -ai ("#tnMapN:bytes:tnEventN")
    bool noArchiveName = false;        // -an
    bool showDialog = false;           // -ad
    UString type;                      // -t
    bool email = false;                // -seml.
    bool largePages = false;           // -slp
    bool addExtension = false;         // -saa (-sae: the name is used as given)
    UString outputFolder;              // -o
    bool eliminateDuplicates = false;  // -spe
    int32_t zoneMode = -1;             // -snz
    UString checksumMethod;            // -scrc
    UString benchMethod;               // -mm= ("*": every method)
    bool yes = false;                  // -y
    UString password;                  // -p
    bool passwordGiven = false;
    int level = -1;             // -mx=0..9
    UString encryption;         // -mem= (zip: aes256, zipcrypto)
    int encryptNames = -1;      // -mhe=on 1, -mhe=off 0 (tn: the header is encrypted too)
    int pathMode = 0;           // -spm= full 0, current 1, none 2, absolute 3
    int overwriteMode = 0;      // -aoa 1 overwrite, -aos 2 skip, -aou 3 rename new,
                                // -aot 4 rename existing; 0 ask
    bool deleteAfter = false;   // -sdel
    uint32_t threads = 0;       // -mmt= (0: one per processor)
    uint32_t benchSeconds = 0;  // -bt= seconds per method (0: the default)
    /// -v<size>[b|k|m|g], one per switch: volume k gets the k-th size, later ones the last.
    std::vector<uint64_t> volumeSizes;
    std::vector<UString> paths;  // plain paths (after " -- ", or bare)
};

/// Parses the arguments after the program name. False with `error` for an unknown job
/// or switch, a bad value, or a list switch used by a job that takes none.
[[nodiscard]] bool ParseToolArgs(const std::vector<UString>& args, ToolArgs& out, UString& error);
