#pragma once
// Holds back the log lines (WM_DB_LOG) the connections of a set send while
// it lives; their other messages pass at once. Released, the lines go on to
// the set's window in their order and later ones pass straight; dropped,
// they go nowhere. At its end the set sends to its window again, and what
// is still held is released.
#include "platform/Window.h"

#include <memory>

class CDBConnectionSet;

class HeldLogLines {
public:
    explicit HeldLogLines(CDBConnectionSet& connections);
    ~HeldLogLines();
    HeldLogLines(const HeldLogLines&) = delete;
    HeldLogLines& operator=(const HeldLogLines&) = delete;

    void Release();
    void Drop();

private:
    class Holder;
    CDBConnectionSet& connections;
    WindowRef window;
    std::shared_ptr<Holder> holder;
};
