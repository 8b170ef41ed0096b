// The checksum submenu: one row per method, each running the panel's checksum command on
// the focused panel.
#include "panel/PanelHash.h"
#include "panel/PanelOperations.h"
#include "shell/App.h"
#include "shell/CommandIds.h"

void App::RegisterHashCommands() {
    namespace C = CommandId;
    auto enabled = [this](int) { return m_ops && Focused() && Focused()->Folder(); };
    for (int id : {C::HashAll, C::HashCrc32, C::HashCrc64, C::HashXxh64, C::HashMd5, C::HashSha1,
                   C::HashSha256, C::HashSha384, C::HashSha512, C::HashSha3_256, C::HashBlake2sp}) {
        m_commands.Add(
            id,
            [this, id](int) {
                Panel* p = Focused();
                if (!m_ops || !p)
                    return;
                (void)RunPanelHash(*p, HashMethodForCommand(id), m_ops->Ui(), m_ops->Questions());
                m_window.TitleChanged();
            },
            enabled);
    }
}
