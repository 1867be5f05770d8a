#pragma once
// Reads one report file into records, pairs each main record with its
// companion, and builds one DBEntry and one DBEntryExtra per pair.
// No lock: one thread at a time reads, pairs or empties the lists.
#include "access/DBList.h"
#include "loader/core/DBEntry.h"
#include "loader/core/ReportRecord.h"
#include "platform/ManualResetEvent.h"
#include "platform/Window.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CReportParser {
public:
    // Receives the "#01: File Error: %s" lines and the dropped-object lines.
    WindowRef NotifyWnd;
    // Set (from any thread) to stop reading and pairing; reset before each file.
    ManualResetEvent StopEvent;
    DBList<ReportRecord> Records;
    // Entry k of Extras belongs to entry k of Entries.
    DBList<DBEntry> Entries;
    DBList<DBEntryExtra> Extras;
    // Where the records of entry k end in the bytes read: the entries that
    // a grown file held already are told from those it gained.
    std::vector<int64_t> Ends;

    explicit CReportParser(WindowRef notifyWnd = {});

    // Appends the records of the file to Records. 1: read to its last record;
    // 0: it ends inside a record (or is shorter than a header); -1: it could
    // not be opened or read, another process holds a lock on it, or StopEvent
    // was set. The file is read a part at a time; a read that fails on the
    // way leaves Records as they were and logs nothing.
    int ReadReportFile(const std::string& path);
    // The same over fd, a report file opened by OpenInboxFile and not read
    // yet; path only names it in the log. fd stays open. With pastLastMarks
    // the read goes on after a record marked last while bytes remain, and 1
    // means read to the file's end: a writer may append batches, each ending
    // in that mark, and no report after one may be lost.
    int ReadReportFd(int fd, const std::string& path, bool pastLastMarks = false);
    // The same over the bytes of a whole file already in memory; path only
    // names the file in the log.
    int ReadReportBytes(const unsigned char* data, size_t size, const std::string& path);
    // Appends one entry and one extra record per pair found in Records, and
    // empties Records on the way (it is not needed afterwards). Pairs of an
    // object number outside 0 to 9999 (no table name holds it) are left out,
    // with one log line per number. 1: walk finished; -1: StopEvent was set.
    int PairRecords();

private:
    class Source;
    // Records released at a time behind the pairing walk.
    static constexpr int ReleaseStep = 4096;

    int ReadRecords(Source& in, const std::string& path, bool pastLastMarks);
    int ReadRecordsFrom(Source& in, int& dateErrors, bool pastLastMarks);
    void CombinePair(const ReportRecord& main, const ReportRecord& companion);
};
