#pragma once
// A command runner that runs nothing: it keeps each command, and what each
// command looked like at its start (a hook may look at files then), and
// answers from a script.
#include "manager/core/CommandRunner.h"

#include <functional>
#include <vector>

class RecordingRunner : public CommandRunner {
public:
    CommandResult Run(const Command& command) override
    {
        Commands.push_back(command);
        if (OnRun)
            return OnRun(command);
        return Next;
    }

    std::vector<Command> Commands;
    CommandResult Next{0, "", false};
    std::function<CommandResult(const Command&)> OnRun;
};
