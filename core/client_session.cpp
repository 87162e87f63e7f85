#include "core/client_session.h"

#include "core/desktop_folder.h"

namespace farrowlind {

SessionOpenResult ClientSession::open()
{
    db.connect(settings_.host, settings_.user, settings_.password, settings_.database,
               settings_.port);
    db.execute("set names gb2312");
    if (!db.isConnected())
        return {};
    return {true, SeedCatalogue(db).listSeeds()};
}

LocalPath ClientSession::desktopFolderPath()
{
    return userDesktopFolder(DesktopLookup::fromEnvironment());
}

} // namespace farrowlind
