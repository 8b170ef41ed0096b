#pragma once
// The tool's window texts: a text of the language layer as a QString.
#include <QString>

#include "integration/Texts.h"
#include "ui/views/QtText.h"

inline QString T(uint32_t id) {
    return ToQ(Texts().Text(id));
}
