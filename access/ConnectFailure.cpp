#include "access/ConnectFailure.h"

#include <algorithm>
#include <regex>

namespace {

DBConnectResult ByPassword(const AttemptFailure& f)
{
    return f.EmptyPassword ? DBCONNECT_AUTH_REQUIRED : DBCONNECT_AUTH_FAILED;
}

// A server that is there but takes no session now: starting up, shutting
// down, out of connection slots, a broken link. Trying again later may do.
bool ServerUnavailable(const std::string& state)
{
    return state.rfind("08", 0) == 0 || state.rfind("53", 0) == 0 || state.rfind("57", 0) == 0;
}

// The login itself was refused: a wrong password, an unknown role, a role
// that may not log in, no pg_hba.conf line that lets it in.
bool LoginRefused(const std::string& state)
{
    return state == "28P01" || state == "28000";
}

// Where the SQLSTATE stands in libpq's verbose text: the line that carries
// the server's answer holds "<severity>:  <code>: <message>".
size_t StateAt(const std::string& text)
{
    auto codeChar = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); };
    for (size_t at = text.find(":  "); at != std::string::npos; at = text.find(":  ", at + 1)) {
        const size_t code = at + 3;
        if (text.size() >= code + 7 && text.compare(code + 5, 2, ": ") == 0 &&
            std::all_of(text.begin() + code, text.begin() + code + 5, codeChar))
            return code;
    }
    return std::string::npos;
}

}  // namespace

ConnectVerdict ClassifyConnectFailure(const AttemptFailure& f)
{
    ConnectVerdict v;
    if (f.State == "42501") {
        // No CONNECT right, or a setting the login may not make.
        v.Result = ByPassword(f);
        v.AskSettings = true;
        v.DeniedDatabase = true;
    } else if (ServerUnavailable(f.State)) {
        v.Result = DBCONNECT_DB_ERROR;
    } else if (LoginRefused(f.State) || (f.State.empty() && f.PasswordNeeded)) {
        v.Result = ByPassword(f);
        v.TryAgain = false;
    } else if (!f.State.empty()) {
        // Refused for the database or for a setting sent with the login.
        v.Result = ByPassword(f);
        v.AskSettings = true;
    } else if (f.End == AttemptEnd::Failed && f.PasswordUsed) {
        v.Result = ByPassword(f);
    }
    return v;
}

std::string RefusalState(const std::string& verboseText)
{
    const size_t at = StateAt(verboseText);
    return at == std::string::npos ? std::string() : verboseText.substr(at, 5);
}

std::string DefaultFormText(const std::string& verboseText)
{
    const size_t at = StateAt(verboseText);
    if (at == std::string::npos)
        return verboseText;
    std::string text = verboseText;
    text.erase(at, 7);
    // The verbose form's one line of its own after the server's fields:
    // "<label>:  <function>, <file>:<line>".
    static const std::regex location(R"(^.*:  ([A-Za-z_][A-Za-z0-9_]*, )?[^ ,:]+:[0-9]+$)");
    const size_t firstLineEnd = text.find('\n', at);
    if (firstLineEnd == std::string::npos)
        return text;
    for (size_t start = firstLineEnd + 1; start < text.size();) {
        size_t end = text.find('\n', start);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (std::regex_match(text.substr(start, next - start - (end == std::string::npos ? 0 : 1)), location)) {
            text.erase(start, next - start);
            break;
        }
        start = next;
    }
    return text;
}
