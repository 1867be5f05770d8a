#pragma once
// A left click that goes through the X server as a person's does: the
// pointer is moved there and the button pressed and released by the XTest
// extension, so the window system decides which window gets it.
#include <QPoint>

#include <string>
#include <vector>

class QWidget;

// True when the GUI runs on an X server (xcb); elsewhere no real click exists.
bool RealClicksAvailable();
// Clicks at a point of the widget and waits until the release reached Qt.
// False when no real click is possible or the release did not arrive.
bool RealClick(QWidget* widget, QPoint local);
// Types text key by key through the X server, with Shift where the keyboard
// needs it, to the window that has the keyboard, and waits until each key's
// release reached Qt. False when no real key is possible, a character has
// no key on the keyboard or a release did not arrive.
bool RealKeys(const QString& text);

class CDateTimeCtrl;

// Clicks the middle of the picker's section with that index (0 the first)
// through the X server, then types text there with RealKeys.
bool RealTypeIntoSection(CDateTimeCtrl* picker, int section, const QString& text);

// Clicks the middle of each section of the picker's text through the X
// server, where the platform's picker draws it, presses Up, and names every
// section where the screen shows the text elsewhere, the click picked
// another section or Up changed another part.
std::vector<std::string> SectionsMissedByRealClicks(CDateTimeCtrl* picker);
