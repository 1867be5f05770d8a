#include "testsupport/Locale.h"

#include <gtest/gtest.h>

#include <clocale>

ScopedLocale::ScopedLocale(const std::string& name) : saved(std::setlocale(LC_ALL, nullptr))
{
    if (!std::setlocale(LC_ALL, name.c_str()))
        ADD_FAILURE() << name << " is missing: run scripts/install-deps.sh";
}

ScopedLocale::~ScopedLocale() { std::setlocale(LC_ALL, saved.c_str()); }
