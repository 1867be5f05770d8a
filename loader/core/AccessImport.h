#pragma once
// The one-time import of an Access file's RXLOG: on the loader's one worker,
// the configured databases connected, every row read as a report record,
// the records paired and loaded by the turn as one report file that stays
// where it is (one transaction per database, under the file's journal key),
// the databases disconnected.
#include "loader/core/InboxWatcher.h"

class CDBConnectionSet;
class CReportParser;
class CZDDatabase;
class LoadTurn;

// What the import reaches of the main window beyond the watcher's part.
class ImportWindow : public WatchWindow {
public:
    // The start/stop button, disabled while an import runs.
    virtual void EnableWatchButton(bool enable) = 0;
};

// Reorders entries (and extras with them) so that each object's entries
// stand together, objects in the order they first appear, each object's
// entries in their own order: one batch per object, not one per report of
// interleaved objects, with the same rows and record indexes.
void GroupByObject(DBList<DBEntry>& entries, DBList<DBEntryExtra>& extras);

// The worker's procedure, for a reader whose tables are open. parent owns
// the login dialogs of the connect. 1 when it ran to its end (loaded or
// not), 0 when the databases could not be connected.
int ImportAccessThread(ImportWindow& window, CDBConnectionSet& connections, CReportParser& parser,
                       LoadTurn& loader, const ManualResetEvent& stopRequest, CZDDatabase& db,
                       const WindowRef& parent);
