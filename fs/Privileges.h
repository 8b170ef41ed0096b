#pragma once
// Privileges map to capabilities. There is nothing to raise on Linux: "enabling" a
// privilege succeeds exactly when the process already holds the matching capabilities in
// its effective set.
//
// Thread contract: free functions, callable from any thread.
enum class Privilege {
    Backup,         // read everything: CAP_DAC_READ_SEARCH
    Restore,        // write everything: CAP_DAC_OVERRIDE and CAP_FOWNER
    LockMemory,     // CAP_IPC_LOCK
    CreateSymlink,  // always allowed
};

/// True when the privilege is held (`enable` true) or may be given up (`enable` false).
[[nodiscard]] bool EnablePrivilege(Privilege privilege, bool enable = true);
/// True when the process holds every capability the privilege needs.
bool HasPrivilege(Privilege privilege);
