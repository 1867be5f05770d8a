/*
 * Holds the main window in a QPointer, so MainWindow gives nullptr once that widget is destroyed.
 */
#include "ui/Application.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

namespace {
QPointer<QWidget> mainWindow;
}

void SetMainWindow(QWidget* window) { mainWindow = window; }

QWidget* MainWindow() { return mainWindow; }

std::string AppTitle() { return QCoreApplication::applicationName().toStdString(); }
