/*
 * Builds .mdb files for tests by running an external Python script. MakeAccessDbTool picks the
 * script's path, and MakeAccessDb starts python3 on it and waits for it to exit.
 * MakeAccessDbFromText first writes the JSON text to a file beside the output, runs the same tool,
 * then deletes that file.
 */
#include "testsupport/AccessFiles.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

extern char** environ;

std::string MakeAccessDbTool()
{
    // An empty KVT_MAKE_ACCESS_DB counts as unset, so the path under the source tree is used.
    if (const char* tool = std::getenv("KVT_MAKE_ACCESS_DB"); tool && *tool)
        return tool;
    return KVT_SOURCE_DIR "/../shared/tools/make-access-db";
}

bool MakeAccessDb(const std::string& jsonPath, const std::string& mdbPath)
{
    // Through python3, so that a tool without its execute bit runs as well.
    std::string tool = MakeAccessDbTool();
    std::vector<char*> argv = {const_cast<char*>("python3"), tool.data(), const_cast<char*>("-o"),
                               const_cast<char*>(mdbPath.c_str()), const_cast<char*>(jsonPath.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    // Only a wait interrupted by a signal is retried; any other waitpid error gives false without
    // the child's status.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    // A child ended by a signal gives false, as does a nonzero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool MakeAccessDbFromText(const std::string& json, const std::string& mdbPath)
{
    const std::string jsonPath = mdbPath + ".json";
    {
        std::ofstream out(jsonPath, std::ios::binary | std::ios::trunc);
        out << json;
        if (!out.flush())
            return false;
    }
    bool ok = MakeAccessDb(jsonPath, mdbPath);
    // The JSON file is deleted whether or not the tool succeeded.
    std::remove(jsonPath.c_str());
    return ok;
}
