/*
 * Registers the compiled icons; Q_INIT_RESOURCE has to stay outside any namespace.
 */
#include "panel/views/QtText.h"

#include <QtGlobal>

void InitViewResources() {
    Q_INIT_RESOURCE(icons);
}
