#include "panel/views/QtText.h"

#include <QtGlobal>

#include "integration/Lang.h"

UString TextOr(uint32_t id, UStringView fallback) {
    UString t = LangText(id);
    return t.empty() ? UString(fallback) : t;
}

QString QTextOr(uint32_t id, UStringView fallback) {
    return Q(TextOr(id, fallback));
}

void InitViewResources() {
    Q_INIT_RESOURCE(icons);
}
