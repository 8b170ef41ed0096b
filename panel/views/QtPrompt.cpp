/*
 * Converts both strings to QString and leaves buttons, icon and result to ShowBox.
 */
#include "panel/views/QtPrompt.h"

#include "panel/views/QtText.h"
#include "ui/UiSeams.h"
#include "ui/views/TranslateDialog.h"

int QtPrompt::Box(const UString& text, const UString& caption, uint32_t flags) {
    return ShowBox(m_owner, Q(text), Q(caption), flags);
}
