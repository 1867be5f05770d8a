#pragma once
// The reader of Access database files (.mdb) for the one-time import: the
// file opened read-only through libmdb, the tables ADDRESS and RXLOG checked,
// and RXLOG read row by row into report records. Error texts go to NotifyWnd
// as WM_DB_LOG lines ("Description = ...").
//
// Opened on the UI thread by the import command, then read and closed by the
// import worker; one thread at a time.
#include "loader/core/ReportRecord.h"
#include "platform/Window.h"

#include <memory>
#include <string>

class CReportParser;

constexpr int E_FAIL = static_cast<int>(0x80004005u);

class CZDDatabase {
public:
    CZDDatabase();
    virtual ~CZDDatabase();
    CZDDatabase(const CZDDatabase&) = delete;
    CZDDatabase& operator=(const CZDDatabase&) = delete;

    // 0 when the file at path is open as an Access database, E_FAIL
    // otherwise. The same path while it is open is not opened again.
    int Open(const std::string& path);
    // 0 when the table can be opened, E_FAIL otherwise.
    int OpenAddressTable();
    // ADDRESS, then (only when that opened) RXLOG; 0 or E_FAIL.
    int OpenTables();
    void CloseAddressTable();
    // Closes the tables and the file; LastConnection becomes empty.
    void CloseAll();
    const std::string& LastConnection() const { return lastConnection; }

    // Starts reading RXLOG from its first row; false (with an error text)
    // when the table is not open or lacks a column the import reads.
    bool BeginRxlog();
    // The next row as a record: 1 a record, 2 a row skipped (MOBILE NULL or
    // not a number), 0 no more rows.
    int NextRxlogRow(ReportRecord& record);
    // Rows of RXLOG by its table definition.
    long RxlogRowCount() const;

    WindowRef NotifyWnd;

private:
    struct Handles;
    void Error(const std::string& description);

    std::unique_ptr<Handles> handles;
    std::string lastConnection;
};

// Reads every row of RXLOG into parser.Records. 1 all rows read, 0 the table
// could not be read, -1 the parser's StopEvent was set.
int ReadRxlogRows(CReportParser& parser, CZDDatabase& db);

// Opens path and, on success, makes mainWnd the reader's NotifyWnd.
bool OpenAccessFile(const std::string& path, CZDDatabase& db, const WindowRef& mainWnd);
