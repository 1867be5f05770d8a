#pragma once
// The locales our users' desktops run in, and one set for a test.
#include <string>

// English and Russian: what libpq and the server say, and how the C library
// writes numbers, follow the locale.
inline constexpr const char* DesktopLocales[] = {"C", "ru_RU.UTF-8"};

// Sets the process's locale (LC_ALL) to name until the end of the scope;
// fails the test when the locale is not installed. Made and ended while no
// other thread runs.
class ScopedLocale {
public:
    explicit ScopedLocale(const std::string& name);
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    std::string saved;
};
