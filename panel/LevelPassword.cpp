/*
 * Copies the password of the panel's innermost archive level at construction and writes a typed
 * one back on commit; a level state of another type is left alone.
 */
#include "panel/LevelPassword.h"

#include "agent/ArchiveOpener.h"

LevelPassword::LevelPassword(const Panel& panel) {
    if (panel.Levels().empty())
        return;
    m_holder = panel.Levels().back().state;
    m_state = dynamic_cast<ArchiveLevelState*>(m_holder.get());
    if (m_state && m_state->passwordDefined) {
        m_known.defined = true;
        m_known.password = m_state->password;
    }
}

void LevelPassword::Commit() {
    if (!m_state || !m_typed.defined)
        return;
    m_state->passwordDefined = true;
    m_state->password = m_typed.password;
}
