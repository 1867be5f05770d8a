#pragma once
// A locked system account for one test, made with useradd and removed with
// userdel at the end. Root only: tests that need one run where CI allows it.
#include <string>
#include <sys/types.h>

// KVT_ROOT_TESTS=1 and running as root: tests may create accounts and mounts.
bool RootTestsAllowed();

class ScopedUnixAccount {
public:
    // The name is prefix followed by this process's id.
    explicit ScopedUnixAccount(const std::string& prefix);
    ~ScopedUnixAccount();
    ScopedUnixAccount(const ScopedUnixAccount&) = delete;
    ScopedUnixAccount& operator=(const ScopedUnixAccount&) = delete;

    const std::string& Name() const { return name; }
    uid_t Uid() const { return uid; }
    gid_t Gid() const { return gid; }

private:
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};
