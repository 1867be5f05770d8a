#pragma once
// The configuration program's pictures by their resource numbers: 128 and
// 140 the program, 131 edit, 132 connect, 33001 delete, 33002 add, 137 an
// empty tick box, 138 a ticked one.
#include <QIcon>

QIcon ManagerIcon(int id);
