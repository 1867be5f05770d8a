#pragma once
// The reader of Access database files (.mdb) for the one-time import: the
// file opened read-only, the tables ADDRESS and RXLOG checked, and RXLOG
// read row by row into report records. Error texts go to NotifyWnd as
// WM_DB_LOG lines ("Description = ...").
//
// libmdb is not made for hostile files, so it runs in a process of its own,
// KVTAccessReader from the program's folder, that sends the rows through a
// pipe (AccessStream.h). A reader that crashes, answers nothing for
// ReadTimeout, or sends what it never would is a read error, and so is the
// damage it finds (a column of a type it cannot convert, a warning of
// libmdb, rows, their parts or memo pieces that contradict each other, a
// number that is not finite, a date out of range): the file does not open,
// its tables do not, or its rows end with -1.
//
// Opened, read and closed by the import worker, one thread at a time. The
// reader process ends with the thread that opened the file.
#include "loader/core/AccessStream.h"
#include "loader/core/ReportRecord.h"
#include "platform/Window.h"

#include <sys/types.h>

#include <chrono>
#include <string>

class CReportParser;

// The journal key of an Access file: its name and content (a SHA-256, in
// hex), read from the start of fd, open on the file called name (fd stays
// open). "" when it cannot be read.
std::string AccessFileKey(int fd, const std::string& name);

constexpr int E_FAIL = static_cast<int>(0x80004005u);

class CZDDatabase {
public:
    CZDDatabase();
    virtual ~CZDDatabase();
    CZDDatabase(const CZDDatabase&) = delete;
    CZDDatabase& operator=(const CZDDatabase&) = delete;

    // 0 when the file at path is open as an Access database, E_FAIL
    // otherwise. Each call reads the file afresh, the same path too (it
    // may have been repaired since).
    int Open(const std::string& path);
    // 0 when the table can be opened, E_FAIL otherwise.
    int OpenAddressTable();
    // ADDRESS, then (only when that opened) RXLOG; 0 or E_FAIL.
    int OpenTables();
    // Closes the tables and the file; LastConnection becomes empty.
    void CloseAll();
    const std::string& LastConnection() const { return lastConnection; }
    // The journal key of the open file, from the descriptor the reader was
    // given: the file the user chose, whatever links led to it. "" when
    // none is open or it cannot be read.
    std::string FileKey() const;
    // Why the rows could not be read, after NextRxlogRow gave -1 or
    // BeginRxlog false.
    const std::string& Failure() const { return failureText; }
    // The rows of RXLOG read so far, skipped ones too.
    long long RowsRead() const { return rowsRead; }

    // Starts reading RXLOG from its first row; false (with an error text)
    // when the table is not open or lacks a column the import reads.
    bool BeginRxlog();
    // The next row as a record: 1 a record, 2 a row skipped (MOBILE NULL or
    // not a number), 0 every row read, -1 the rows could not all be read
    // (the reason went to NotifyWnd).
    int NextRxlogRow(ReportRecord& record);

    WindowRef NotifyWnd;
    // The longest the reader may stay silent.
    std::chrono::milliseconds ReadTimeout{20000};
    // The reader program; empty: KVTAccessReader in the program's folder.
    std::string ReaderProgram;

private:
    // How far the reader's answers have come. Ended: it found no Access
    // database, or named a table or column that is missing, and ended.
    enum class Stage { Closed, Broken, Ended, Started, Open, Address, Tables, Rows, Done };
    void Error(const std::string& description);
    // The next message's kind; 0 after a failure, whose text went out.
    char NextMessage();
    // At stage before, reads the next answer: true when it is expected
    // (stage becomes next); an 'E' keeps what it says.
    bool Advance(Stage before, char expected, Stage next);
    // After an 'E': a damaged file is a read error (Broken); a failure of
    // another kind ends the reader (Ended, failure kept).
    void TakeFailure();
    bool AddressThere() const;
    bool RxlogThere() const;
    // n bytes in the buffer from pos on; false after a failure.
    bool Need(size_t n);
    // After the last message: the output ends and the reader ends well.
    bool EndsWell();
    // What the reader's end says ("" a clean end); the process reaped.
    std::string ReaderEnd();
    // A read error: its text sent, the reader stopped.
    void Fail(const std::string& why);
    void StopReader();
    void CloseFile();

    std::string lastConnection;
    // The file as opened, kept for its key.
    int file = -1;
    std::string failureText;
    Stage stage = Stage::Closed;
    AccessFailure failure{};
    int failedColumn = 0;
    pid_t reader = -1;
    int pipe = -1;
    std::string buffer;
    size_t pos = 0;
    long long rowsRead = 0;
    long long maxRows = 0;
};

// Reads every row of RXLOG into parser.Records. 1 all rows read, 0 the table
// could not be read whole (nothing of it is kept), -1 the parser's StopEvent
// was set.
int ReadRxlogRows(CReportParser& parser, CZDDatabase& db);

// Opens path and, on success, makes mainWnd the reader's NotifyWnd.
bool OpenAccessFile(const std::string& path, CZDDatabase& db, const WindowRef& mainWnd);
