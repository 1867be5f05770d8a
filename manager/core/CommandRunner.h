#pragma once
// Starting system tools for the server set-up: argv without a shell, as
// another account when asked, with a bounded wait. Tests record the commands
// instead of running them.
#include <chrono>
#include <string>
#include <vector>

struct Command {
    std::vector<std::string> Argv;  // Argv[0] is the program's full path
    std::string User;               // the account to run as; empty: as this process
    std::string Input;              // standard input; empty: /dev/null
    std::chrono::milliseconds Timeout{120000};
};

struct CommandResult {
    // The exit code; -1 when the program could not be started, was killed or
    // ran out of time.
    int Status = -1;
    std::string Output;  // standard output and error together
    bool TimedOut = false;
};

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual CommandResult Run(const Command& command) = 0;
};

// Runs the program in a process group of its own, with standard input from
// Input (or /dev/null) and the working folder "/"; one that outlives its
// timeout is killed with its group.
class ProcessRunner : public CommandRunner {
public:
    CommandResult Run(const Command& command) override;
};

// The command's words joined by blanks, for traces.
std::string DescribeCommand(const Command& command);
