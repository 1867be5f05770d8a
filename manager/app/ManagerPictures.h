#pragma once
// The configuration program's small pictures by their resource numbers: 131
// edit, 132 connect, 33001 delete, 33002 add, 137 an empty tick box, 138 a
// ticked one. The program's own icon is ManagerIcon.
#include <QIcon>

QIcon ManagerPicture(int id);
