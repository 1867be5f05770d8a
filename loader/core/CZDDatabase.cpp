/*
 * Runs a separate reader process over an Access file and steps through its answers. Open expects
 * 'O', OpenAddressTable 'A', OpenTables 'X' and BeginRxlog 'C'; NextRxlogRow then takes 'R' and
 * 'S' rows until a 'D' trailer. Bytes arrive through a pipe into buffer and are consumed from pos
 * by Need. Any unexpected byte, silence past ReadTimeout or bad exit goes through Fail, which logs
 * it, kills and reaps the reader and leaves the stage Broken. An 'E' answer becomes either a read
 * error or an Ended stage that keeps the failure kind, and CloseAll resets everything for the next
 * file.
 */
#include "loader/core/CZDDatabase.h"

#include "access/DBMessages.h"
#include "access/StringHelpers.h"
#include "loader/core/AccessStream.h"
#include "loader/core/CReportParser.h"
#include "platform/ProgramFolder.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <cstring>
#include <thread>

extern char** environ;

namespace {
constexpr const char* ReaderName = "KVTAccessReader";
constexpr size_t ReadChunk = 65536;
// Each row of a page has a 2-byte offset after the page's 14-byte header:
// more rows than that fit the file's pages are no rows of it.
constexpr long long PageSize = 4096;
// 4096 bytes less the 14-byte header leaves 4082, which is room for 2041 row offsets per page.
constexpr long long RowsPerPage = (PageSize - 14) / 2;

// Returns the child's pid, or -1 when posix_spawn reports an error; posix_spawn returns the error
// code rather than setting errno. dup2 in the child clears close-on-exec on descriptors 3 and 4,
// so they survive the exec while the parent's O_CLOEXEC originals do not.
pid_t StartReader(const std::string& program, int file, int out)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file on 3, the answer on 4; the reader catches what libmdb prints.
    posix_spawn_file_actions_adddup2(&actions, file, 3);
    posix_spawn_file_actions_adddup2(&actions, out, 4);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    // Closing every descriptor from 5 up keeps this process's other files and pipes out of the
    // reader.
    posix_spawn_file_actions_addclosefrom_np(&actions, 5);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}
}  // namespace

CZDDatabase::CZDDatabase() = default;

CZDDatabase::~CZDDatabase()
{
    CloseAll();
}

void CZDDatabase::Error(const std::string& description)
{
    if (IsWindow(NotifyWnd))
        SendMessage(NotifyWnd, WM_DB_LOG, reinterpret_cast<WPARAM>(description.c_str()), 0);
}

// The read end is closed first, so a reader still writing gets a broken pipe instead of blocking.
// It is then killed and reaped, with waitpid retried on EINTR. buffer and pos are reset so the
// next file starts with no stale bytes.
void CZDDatabase::StopReader()
{
    if (pipe >= 0)
        ::close(pipe);
    pipe = -1;
    if (reader > 0) {
        ::kill(reader, SIGKILL);
        while (::waitpid(reader, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    reader = -1;
    buffer.clear();
    pos = 0;
}

// Once stage is Broken, Need, Advance and NextRxlogRow all refuse to go on.
void CZDDatabase::Fail(const std::string& why)
{
    failureText = why;
    Error(FormatString("Description = Не удалось прочитать файл %s: %s.\n", lastConnection.c_str(), why.c_str()));
    StopReader();
    stage = Stage::Broken;
}

// Polls waitpid about every millisecond for up to ReadTimeout. After reaping, reader is set to -1
// so StopReader never signals a pid that may have been reused. "" comes only from an exit status
// of 0.
std::string CZDDatabase::ReaderEnd()
{
    // Its output ended: it has ended, or is about to.
    const auto deadline = std::chrono::steady_clock::now() + ReadTimeout;
    int status = 0;
    pid_t got = 0;
    while ((got = ::waitpid(reader, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (got != reader)
        return "the reader did not end";
    reader = -1;
    if (WIFSIGNALED(status))
        return FormatString("the reader ended by signal %d", WTERMSIG(status));
    if (WEXITSTATUS(status) != 0)
        return FormatString("the reader ended with status %d", WEXITSTATUS(status));
    return "";
}

// Drops consumed bytes only after more than ReadChunk of them have piled up, then reads in
// ReadChunk pieces until n bytes are unread. For example, with 10 unread and n = 32, it reads
// until at least 22 more arrive.
bool CZDDatabase::Need(size_t n)
{
    if (stage == Stage::Broken || pipe < 0)
        return false;
    if (pos > ReadChunk) {
        buffer.erase(0, pos);
        pos = 0;
    }
    while (buffer.size() - pos < n) {
        pollfd p{pipe, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(ReadTimeout.count(), INT_MAX)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            Fail(FormatString("the reader gave no answer for %lld ms", static_cast<long long>(ReadTimeout.count())));
            return false;
        }
        const size_t had = buffer.size();
        buffer.resize(had + ReadChunk);
        // A poll error other than EINTR skips the read and is handled below as a failed read.
        const ssize_t got = ready < 0 ? -1 : ::read(pipe, buffer.data() + had, ReadChunk);
        buffer.resize(had + static_cast<size_t>(std::max<ssize_t>(got, 0)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            const std::string end = ReaderEnd();
            Fail(end.empty() ? "the reader ended before its answer" : end);
            return false;
        }
    }
    return true;
}

char CZDDatabase::NextMessage()
{
    if (!Need(1))
        return 0;
    const char kind = buffer[pos++];
    // The explicit check for 0 is needed because strchr also finds the string's terminating NUL.
    if (kind == 0 || std::strchr("OAXCRSDE", kind) == nullptr) {
        Fail("its answer is malformed");
        return 0;
    }
    return kind;
}

// Unreadable carries a 16-bit length in host byte order plus that many bytes of text, which become
// the Fail reason. MissingColumn carries a one-byte column index that must be below
// RxlogColumnCount.
void CZDDatabase::TakeFailure()
{
    if (!Need(1))
        return;
    const auto why = static_cast<AccessFailure>(buffer[pos++]);
    if (why == AccessFailure::Unreadable) {
        uint16_t n = 0;
        if (!Need(sizeof n))
            return;
        std::memcpy(&n, buffer.data() + pos, sizeof n);
        pos += sizeof n;
        if (!Need(n))
            return;
        Fail(buffer.substr(pos, n));
        return;
    }
    if (why == AccessFailure::MissingColumn) {
        if (!Need(1))
            return;
        failedColumn = static_cast<unsigned char>(buffer[pos++]);
    }
    if (why < AccessFailure::NotAccess || why > AccessFailure::MissingColumn || failedColumn >= RxlogColumnCount) {
        Fail("its answer is malformed");
        return;
    }
    // The reader ends after it.
    failure = why;
    StopReader();
    stage = Stage::Ended;
}

// Returns false without reading when the stage is not before, so an earlier step is never asked
// again.
bool CZDDatabase::Advance(Stage before, char expected, Stage next)
{
    if (stage != before)
        return false;
    const char kind = NextMessage();
    if (kind == expected) {
        stage = next;
        return true;
    }
    if (kind == 'E')
        TakeFailure();
    else if (kind != 0)
        Fail("its answer is malformed");
    // Only the open finds no Access database, only later steps a table or
    // column missing.
    if (stage == Stage::Ended && (failure == AccessFailure::NotAccess) != (before == Stage::Started))
        Fail("its answer is malformed");
    return false;
}

// The next read must return 0 bytes. Any further byte is malformed, and silence past ReadTimeout
// means the reader did not end.
bool CZDDatabase::EndsWell()
{
    char extra = 0;
    for (;;) {
        pollfd p{pipe, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(ReadTimeout.count(), INT_MAX)));
        const ssize_t got = ready > 0 ? ::read(pipe, &extra, 1) : -1;
        if ((ready < 0 || got < 0) && errno == EINTR)
            continue;
        if (ready == 0 || got != 0) {
            Fail(ready == 0 ? "the reader did not end" : "its answer is malformed");
            return false;
        }
        break;
    }
    const std::string end = ReaderEnd();
    if (!end.empty()) {
        Fail(end);
        return false;
    }
    return true;
}

// A failure ordered after NoAddress in AccessFailure is taken to mean ADDRESS was found.
bool CZDDatabase::AddressThere() const
{
    return stage >= Stage::Address || (stage == Stage::Ended && failure > AccessFailure::NoAddress);
}

bool CZDDatabase::RxlogThere() const
{
    return stage >= Stage::Tables || (stage == Stage::Ended && failure == AccessFailure::MissingColumn);
}

int CZDDatabase::Open(const std::string& path)
{
    if (path.empty())
        return E_FAIL;
    // Always read afresh: the file may have changed (been repaired) since.
    CloseAll();
    lastConnection = path;
    // Only a regular file: a FIFO would hang the reader.
    // The user chose the file: links to it are followed.
    file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    int ends[2] = {-1, -1};
    if (file < 0 || ::fstat(file, &st) != 0 || !S_ISREG(st.st_mode) || ::pipe2(ends, O_CLOEXEC) != 0) {
        CloseFile();
        Error(FormatString("Description = The file %s cannot be opened.\n", path.c_str()));
        return E_FAIL;
    }
    if (st.st_size % PageSize != 0) {
        // libmdb would read the missing rest of its last page as zeros.
        CloseFile();
        ::close(ends[0]);
        ::close(ends[1]);
        stage = Stage::Broken;
        Error(FormatString("Description = The file %s could not be read: it ends inside a page.\n", path.c_str()));
        return E_FAIL;
    }
    const std::string program = ReaderProgram.empty() ? GetProgramFolder() + ReaderName : ReaderProgram;
    reader = StartReader(program, file, ends[1]);
    ::close(ends[1]);
    pipe = ends[0];
    if (reader < 0) {
        StopReader();
        CloseFile();
        Error(FormatString("Description = The reader %s cannot be started.\n", program.c_str()));
        return E_FAIL;
    }
    // One page more than the file holds, so 8192 bytes allow (2 + 1) × 2041 = 6123 rows.
    maxRows = (st.st_size / PageSize + 1) * RowsPerPage;
    stage = Stage::Started;
    if (Advance(Stage::Started, 'O', Stage::Open))
        return 0;
    if (stage == Stage::Ended) {
        stage = Stage::Broken;
        Error(FormatString("Description = The file %s is not an Access database.\n", path.c_str()));
    }
    return E_FAIL;
}

int CZDDatabase::OpenAddressTable()
{
    // The result is ignored: AddressThere also holds when a later stage was reached earlier, so a
    // repeated call still returns 0.
    Advance(Stage::Open, 'A', Stage::Address);
    if (AddressThere())
        return 0;
    if (stage == Stage::Ended && failure == AccessFailure::NoAddress)
        Error("(CreateRS - Error): Description = The table ADDRESS cannot be found.\n");
    return E_FAIL;
}

int CZDDatabase::OpenTables()
{
    if (OpenAddressTable() != 0)
        return E_FAIL;
    Advance(Stage::Address, 'X', Stage::Tables);
    if (RxlogThere())
        return 0;
    if (stage == Stage::Ended && failure == AccessFailure::NoRxlog)
        Error("(CreateRS - Error): Description = The table RXLOG cannot be found.\n");
    return E_FAIL;
}

void CZDDatabase::CloseFile()
{
    if (file >= 0)
        ::close(file);
    file = -1;
}

// Hashes the name including its terminating NUL, then every byte from offset 0 to the end. The
// same content under another name therefore gives another key. Reads retry on EINTR; a seek or
// read error gives "". The key is lowercase hex, 64 characters for SHA-256.
std::string AccessFileKey(int fd, const std::string& name)
{
    if (lseek(fd, 0, SEEK_SET) != 0)
        return {};
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx.get(), name.data(), name.size() + 1);  // with its terminator
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(n > 0 ? n : 0));
    if (n < 0)
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    static const char hex[] = "0123456789abcdef";
    std::string key;
    for (unsigned int i = 0; i < len; ++i) {
        key += hex[digest[i] >> 4];
        key += hex[digest[i] & 15];
    }
    return key;
}

std::string CZDDatabase::FileKey() const
{
    if (file < 0)
        return {};
    // With no '/' in the path, find_last_of gives npos and npos + 1 wraps to 0, so the whole path
    // is used as the name.
    return AccessFileKey(file, lastConnection.substr(lastConnection.find_last_of('/') + 1));
}

void CZDDatabase::CloseAll()
{
    StopReader();
    CloseFile();
    failureText.clear();
    stage = Stage::Closed;
    failure = {};
    failedColumn = 0;
    rowsRead = 0;
    lastConnection.clear();
}

bool CZDDatabase::BeginRxlog()
{
    Advance(Stage::Tables, 'C', Stage::Rows);
    if (stage == Stage::Rows)
        return true;
    if (stage == Stage::Ended && failure == AccessFailure::MissingColumn) {
        failureText = FormatString("в таблице RXLOG нет столбца %s", RxlogColumnNames[failedColumn]);
        Error(FormatString("Description = The table RXLOG has no column %s.\n", RxlogColumnNames[failedColumn]));
    } else if (stage != Stage::Broken) {
        failureText = "таблица RXLOG не открыта";
        Error("Description = The table RXLOG is not open.\n");
    }
    return false;
}

int CZDDatabase::NextRxlogRow(ReportRecord& record)
{
    if (stage == Stage::Done)
        return 0;
    if (stage != Stage::Rows)
        return -1;
    const char kind = NextMessage();
    // 'R' and 'S' both count against maxRows. The text length may not exceed MessageLimit, and the
    // full length may exceed it only when the text was cut at exactly MessageLimit; that cut is
    // logged with the row number.
    if (kind == 'S' || kind == 'R') {
        if (++rowsRead > maxRows) {
            Fail("it sends more rows than the file can hold");
            return -1;
        }
        if (kind == 'S')
            return 2;
        uint32_t length = 0, full = 0;
        if (!Need(AccessRecordFixed))
            return -1;
        record = ReportRecord{};
        GetAccessRecord(reinterpret_cast<const unsigned char*>(buffer.data() + pos), record, length, full);
        pos += AccessRecordFixed;
        if (length > MessageLimit || full < length || (full > length && length != MessageLimit)) {
            Fail("its answer is malformed");
            return -1;
        }
        if (!Need(length))
            return -1;
        record.Text = Cp1251Text(buffer.substr(pos, length));
        record.TextLength = static_cast<int32_t>(length);
        pos += length;
        if (full > length)
            Error(FormatString("(Объект=%04i) Строка %lld таблицы RXLOG: MESSAGE длиной %u символов обрезан до %u "
                               "символов",
                               record.ObjectId, rowsRead, full, length));
        return 1;
    }
    if (kind != 'D') {
        if (kind == 'E')
            TakeFailure();
        if (kind != 0 && stage != Stage::Broken)
            Fail("its answer is malformed");
        return -1;
    }
    // The 'D' trailer holds two 64-bit counts: rows sent, which must equal rowsRead, and rows the
    // table holds. Nothing may follow it, and the reader must end cleanly before any shortfall is
    // reported.
    uint64_t fetched = 0, held = 0;
    if (!Need(2 * sizeof(uint64_t)))
        return -1;
    std::memcpy(&fetched, buffer.data() + pos, sizeof fetched);
    std::memcpy(&held, buffer.data() + pos + sizeof fetched, sizeof held);
    pos += 2 * sizeof(uint64_t);
    if (fetched != static_cast<uint64_t>(rowsRead)) {
        Fail("its answer is malformed");
        return -1;
    }
    if (pos != buffer.size()) {
        Fail("its answer is malformed");
        return -1;
    }
    if (!EndsWell())
        return -1;
    if (fetched != held) {
        // libmdb passes over a row it cannot read.
        Fail(FormatString("%llu of the %llu rows of RXLOG could be read", static_cast<unsigned long long>(fetched),
                          static_cast<unsigned long long>(held)));
        return -1;
    }
    stage = Stage::Done;
    return 0;
}

// Rows answered with 2 are not added. On -1, parser.Records is emptied entirely. StopEvent is
// checked after each row and returns -1 with the rows read so far kept.
int ReadRxlogRows(CReportParser& parser, CZDDatabase& db)
{
    if (!db.BeginRxlog())
        return 0;
    ReportRecord record;
    for (int got; (got = db.NextRxlogRow(record)) != 0;) {
        if (got < 0) {
            parser.Records.RemoveAll();
            return 0;
        }
        if (got == 1)
            parser.Records.Add(std::move(record));
        if (parser.StopEvent.IsSet())
            return -1;
    }
    return 1;
}

bool OpenAccessFile(const std::string& path, CZDDatabase& db, const WindowRef& mainWnd)
{
    if (db.Open(path) != 0)
        return false;
    // NotifyWnd is set only after Open succeeds, so texts from the open itself go to whatever
    // window was set before.
    db.NotifyWnd = mainWnd;
    return true;
}
