#pragma once
// The password a panel remembers for the archive it shows: handed to the callbacks of the
// operations on that archive, and replaced by what the user typed during one that
// succeeded, so that later operations do not ask again.
//
// Thread contract: window thread; the holder is taken before the operation starts and
// stays valid through it even when the panel rebinds.
#include <memory>

#include "panel/Panel.h"
#include "ui/PasswordQuestion.h"

class ArchiveLevelState;

class LevelPassword final {
  public:
    /// The password of the panel's current archive level (none outside archives).
    explicit LevelPassword(const Panel& panel);
    /// Whether a password is known, and which.
    const PasswordState& Known() const { return m_known; }
    /// Worker thread: hands the known password to an operation callback.
    template <class Callback>
    void Give(Callback& callback) const {
        if (m_known.defined)
            callback.SetKnownPassword(m_known.password);
    }
    /// Worker thread, at the end of the operation: what the callback ended with.
    void Keep(const PasswordState& state) { m_typed = state; }
    /// Window thread, after the operation succeeded: the level keeps the kept password.
    void Commit();

  private:
    std::shared_ptr<IArchiveLevelState> m_holder;
    ArchiveLevelState* m_state = nullptr;
    PasswordState m_known;
    PasswordState m_typed;
};
