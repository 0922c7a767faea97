/*
 * Builds the appstream: link from the component id once, in a function-local static.
 */
#include "DesktopLinks.h"

#include <QUrl>

namespace orbisel {

const QUrl& xcodeStoreURL() {
    static const QUrl url(QStringLiteral("appstream://") + QLatin1String(kDeviceSupportComponentId));
    return url;
}

}  // namespace orbisel
