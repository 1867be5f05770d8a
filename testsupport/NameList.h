#pragma once
// A name list written out in a test: Names({"a", "b"}).
#include "access/DBList.h"

#include <initializer_list>
#include <string>

inline DBList<std::string> Names(std::initializer_list<std::string> names)
{
    DBList<std::string> list;
    for (const std::string& n : names)
        list.Add(n);
    return list;
}
