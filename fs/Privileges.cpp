/*
 * Answers privilege questions from the effective capability set of the calling thread, read afresh
 * at each query. EnablePrivilege changes nothing in the process: it reports what HasPrivilege
 * finds and sets EPERM when a capability is missing.
 */
#include "fs/Privileges.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>

namespace {

bool HasCapabilities(std::initializer_list<int> caps) {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    // Version 3 of the call spreads the capability bits over two 32-bit words, and the kernel
    // fills both, so the array needs this size. Capability 33 would be bit 1 of word 1.
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int cap : caps) {
        const uint32_t bit = 1u << (cap % 32);
        if ((data[cap / 32].effective & bit) == 0)
            return false;
    }
    return true;
}

}  // namespace

bool HasPrivilege(Privilege privilege) {
    switch (privilege) {
        case Privilege::Backup:
            return HasCapabilities({CAP_DAC_READ_SEARCH});
        case Privilege::Restore:
            return HasCapabilities({CAP_DAC_OVERRIDE, CAP_FOWNER});
        case Privilege::LockMemory:
            return HasCapabilities({CAP_IPC_LOCK});
        case Privilege::CreateSymlink:
            return true;
    }
    // Reached only by a value outside the enumerators.
    return false;
}

bool EnablePrivilege(Privilege privilege, bool enable) {
    if (!enable)
        return true;  // nothing was raised, so nothing needs lowering
    if (HasPrivilege(privilege))
        return true;
    errno = EPERM;
    return false;
}
