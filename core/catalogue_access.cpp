/*
 * Implements the direct mode: each operation goes straight to the session's database connection,
 * the account service or the FTP seed store. A download fetches through the store and only then
 * updates the seed's row, while an upload only stores the file and publishSeed adds the row as a
 * separate step.
 */
#include "core/catalogue_access.h"

namespace farrowlind {

// accounts_ keeps a reference to session_, so session_ must stay declared, and so built, before
// it.
DirectCatalogueAccess::DirectCatalogueAccess(DatabaseSettings database, FtpSettings ftp)
    : session_(std::move(database))
    , accounts_(session_)
    , store_(std::move(ftp))
{
}

void DirectCatalogueAccess::close()
{
    session_.close();
    store_.disconnectStore();
}

TransferOutcome DirectCatalogueAccess::downloadSeed(const GbkText& id, const SeedLookup& lookup,
                                                    const LocalPath& destination,
                                                    const TransferProgress& progress)
{
    const TransferOutcome outcome = store_.downloadSeedFile(lookup.fileName, destination, progress);
    // A failed update goes unreported: the seed has already arrived whole.
    if (outcome == TransferOutcome::Done)
        SeedCatalogue(session_.db).bumpDownloadCount(id, lookup.downloadCount);
    return outcome;
}

// The id goes unnamed: nothing is counted, so only the looked-up file name matters.
TransferOutcome DirectCatalogueAccess::fetchSeedFile(const GbkText&, const SeedLookup& lookup,
                                                     const LocalPath& destination,
                                                     const TransferProgress& progress)
{
    return store_.downloadSeedFile(lookup.fileName, destination, progress);
}

TransferOutcome DirectCatalogueAccess::uploadSeed(const LocalSeedFile& file, const SeedDraft& draft,
                                                  const TransferProgress& progress,
                                                  const TransferCommitted& committed)
{
    return store_.uploadSeedFile(file, draft.remoteName, progress, committed);
}

bool DirectCatalogueAccess::publishSeed(const SeedDraft& draft)
{
    // The row is filed under the session's current user name, and draft.remoteName must be the
    // name uploadSeed stored the file under.
    return SeedCatalogue(session_.db).publishSeed(session_.userName, draft.remoteName, draft.title,
                                                  draft.sizeKb, draft.description);
}

bool DirectCatalogueAccess::registerAccount(const GbkText& account, const GbkText& password,
                                            const GbkText& qq, const GbkText& tel)
{
    return accounts_.registerAccount(account, password, qq, tel);
}

LoginResult DirectCatalogueAccess::logIn(const GbkText& account, const GbkText& password)
{
    return accounts_.logIn(account, password);
}

} // namespace farrowlind
