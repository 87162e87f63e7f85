#include "core/client_session.h"

#include "core/desktop_folder.h"

namespace farrowlind {

SessionOpenResult ClientSession::open()
{
    // Without a settings file no server is set; an empty host would make the library try the
    // local socket instead.
    if (settings_.host.empty())
        return {};
    db.connect(settings_.host, settings_.user, settings_.password, settings_.database,
               settings_.port, settings_.tls);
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
