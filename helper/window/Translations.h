#pragma once

#include <QString>

class QCoreApplication;

namespace orbisel {

// Installs the window's texts from `folder` (the application folder's translations/), in
// the user's language when there is one, else English. False when none could be loaded:
// the texts then show their ids.
bool installHelperTranslations(QCoreApplication& app, const QString& folder);

}  // namespace orbisel
