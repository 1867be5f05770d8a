#include "ui/testing/RealClick.h"

#include "ui/DateTimePicker.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <cstdlib>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace {
xcb_connection_t* XConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Counts the left-button releases the application receives.
class ReleaseWatch : public QObject {
public:
    int Releases = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::MouseButtonRelease && watched->isWidgetType() &&
            static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
            ++Releases;
        return false;
    }
};

// Counts the releases of keys other than Shift that reach a widget.
class KeyReleaseWatch : public QObject {
public:
    int Releases = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::KeyRelease && watched->isWidgetType()) {
            auto* k = static_cast<QKeyEvent*>(e);
            if (!k->isAutoRepeat() && k->key() != Qt::Key_Shift)
                ++Releases;
        }
        return false;
    }
};

// The key that gives the keysym, and whether Shift goes with it; keycode 0
// when the keyboard has none.
struct KeyStroke {
    xcb_keycode_t Code = 0;
    bool Shift = false;
};

KeyStroke FindKey(xcb_connection_t* c, xcb_keysym_t sym)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* map =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, uint8_t(count)), nullptr);
    KeyStroke found;
    if (map) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        const int per = map->keysyms_per_keycode;
        for (int k = 0; k < count && !found.Code; ++k)
            for (int level = 0; level < std::min(per, 2) && !found.Code; ++level)
                if (syms[k * per + level] == sym)
                    found = {xcb_keycode_t(setup->min_keycode + k), level == 1};
        free(map);
    }
    return found;
}

bool Fake(xcb_connection_t* c, uint8_t type, uint8_t detail, xcb_window_t root, QPoint at)
{
    xcb_void_cookie_t cookie = xcb_test_fake_input_checked(c, type, detail, XCB_CURRENT_TIME, root,
                                                           int16_t(at.x()), int16_t(at.y()), 0);
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    free(error);
    return error == nullptr;
}

// Whether the X server shows widget's window at the global point at: the
// windows under it, from the root down, reach that window.
bool ShownAt(xcb_connection_t* c, QWidget* widget, QPoint at)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_window_t ours = xcb_window_t(widget->window()->winId());
    xcb_window_t w = root;
    for (int depth = 0; depth < 16; ++depth) {
        xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, root, w, int16_t(at.x()), int16_t(at.y())), nullptr);
        const xcb_window_t child = reply ? reply->child : XCB_NONE;
        free(reply);
        if (child == ours)
            return true;
        if (child == XCB_NONE)
            return false;
        w = child;
    }
    return false;
}

// Raises the window until nothing covers the point: other test programs may
// show their windows on the same X server.
bool Uncover(xcb_connection_t* c, QWidget* widget, QPoint at)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (ShownAt(c, widget, at))
            return true;
        widget->window()->raise();
        QTest::qWait(20);
    }
    return false;
}

// Where the text's first ink is on the screen, in the line edit's
// coordinates; -1 when the line shows none.
int FirstInkOnScreen(QLineEdit* line)
{
    const QPoint origin = line->mapToGlobal(QPoint(0, 0));
    if (!Uncover(XConnection(), line, line->mapToGlobal(line->rect().center())))
        return -1;
    const QImage shot =
        line->screen()->grabWindow(0, origin.x(), origin.y(), line->width(), line->height()).toImage();
    const int dark = qGray(line->palette().color(QPalette::Text).rgb()) + 96;
    for (int x = 0; x < shot.width(); ++x)
        for (int y = 0; y < shot.height(); ++y)
            if (qGray(shot.pixel(x, y)) < dark)
                return x;
    return -1;
}

// Where the middle of the picker's section of that index is drawn, in its
// line edit's coordinates: the platform's picker draws its text from the
// left, where a person who knows it aims.
QPoint SectionMiddle(CDateTimeCtrl* picker, int index)
{
    QLineEdit* line = picker->findChild<QLineEdit*>();
    const QDateTimeEdit::Section section = picker->sectionAt(index);
    picker->setSelectedSection(section);
    const int start = line->selectionStart();
    const QFontMetrics metrics = line->fontMetrics();
    const int x = line->contentsRect().left() + 3 + metrics.horizontalAdvance(line->text().left(start)) +
                  metrics.horizontalAdvance(picker->sectionText(section)) / 2;
    return QPoint(x, line->height() / 2);
}
}

bool RealClicksAvailable()
{
    return QGuiApplication::platformName() == "xcb" && XConnection() != nullptr;
}

bool RealClick(QWidget* widget, QPoint local)
{
    xcb_connection_t* c = RealClicksAvailable() ? XConnection() : nullptr;
    if (!c || !widget)
        return false;
    QPointer<QWidget> guard(widget);
    const QPoint at = widget->mapToGlobal(local) * widget->devicePixelRatio();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    ReleaseWatch watch;
    qApp->installEventFilter(&watch);
    // A motion first, so that the window under the pointer is known when the
    // button goes down, as it is when a hand moves the mouse.
    bool sent = Uncover(c, widget, at) && Fake(c, XCB_MOTION_NOTIFY, 0, root, at);
    QTest::qWait(20);
    sent = sent && Fake(c, XCB_BUTTON_PRESS, 1, root, at) && Fake(c, XCB_BUTTON_RELEASE, 1, root, at);
    const bool arrived = sent && QTest::qWaitFor([&] { return watch.Releases > 0; }, 2000);
    qApp->removeEventFilter(&watch);
    return arrived && guard;
}

bool RealKeys(const QString& text)
{
    xcb_connection_t* c = RealClicksAvailable() ? XConnection() : nullptr;
    if (!c)
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    constexpr xcb_keysym_t ShiftSym = 0xffe1;  // Shift_L
    const KeyStroke shift = FindKey(c, ShiftSym);
    for (const QChar ch : text) {
        // Printable ASCII characters are their own keysyms.
        const KeyStroke key = ch.unicode() >= 0x20 && ch.unicode() < 0x7f ? FindKey(c, ch.unicode()) : KeyStroke{};
        if (!key.Code || (key.Shift && !shift.Code))
            return false;
        KeyReleaseWatch watch;
        qApp->installEventFilter(&watch);
        bool sent = !key.Shift || Fake(c, XCB_KEY_PRESS, shift.Code, root, {});
        sent = sent && Fake(c, XCB_KEY_PRESS, key.Code, root, {}) && Fake(c, XCB_KEY_RELEASE, key.Code, root, {});
        if (key.Shift)
            sent = Fake(c, XCB_KEY_RELEASE, shift.Code, root, {}) && sent;
        const bool arrived = sent && QTest::qWaitFor([&] { return watch.Releases > 0; }, 2000);
        qApp->removeEventFilter(&watch);
        if (!arrived)
            return false;
    }
    return true;
}

bool RealTypeIntoSection(CDateTimeCtrl* picker, int section, const QString& text)
{
    QLineEdit* line = picker->findChild<QLineEdit*>();
    return RealClick(line, SectionMiddle(picker, section)) && picker->currentSection() == picker->sectionAt(section) &&
           RealKeys(text);
}

std::vector<std::string> SectionsMissedByRealClicks(CDateTimeCtrl* picker)
{
    QLineEdit* line = picker->findChild<QLineEdit*>();
    std::vector<QDateTimeEdit::Section> sections;
    std::vector<QPoint> middles;
    for (int i = 0; i < picker->sectionCount(); ++i) {
        sections.push_back(picker->sectionAt(i));
        middles.push_back(SectionMiddle(picker, i));
    }
    const auto texts = [&] {
        std::vector<QString> t;
        for (QDateTimeEdit::Section s : sections)
            t.push_back(picker->sectionText(s));
        return t;
    };
    std::vector<std::string> missed;
    for (size_t i = 0; i < sections.size(); ++i) {
        const std::string name = picker->sectionText(sections[i]).toStdString() + " (section " +
                                 std::to_string(i + 1) + " of \"" + picker->displayFormat().toStdString() + "\")";
        // The focus leaves the picker first, as when a person comes from
        // another control.
        picker->window()->setFocus();
        line->deselect();
        QTest::qWait(50);
        const int left = line->contentsRect().left() + 3;
        const int ink = FirstInkOnScreen(line);
        if (std::abs(ink - left) > 2)
            missed.push_back(name + ": the text starts at x " + std::to_string(ink) + ", not at " +
                             std::to_string(left));
        const std::vector<QString> before = texts();
        if (!RealClick(line, middles[i])) {
            missed.push_back(name + ": the click did not arrive");
            continue;
        }
        if (picker->currentSection() != sections[i])
            missed.push_back(name + ": the click picked \"" +
                             picker->sectionText(picker->currentSection()).toStdString() + "\"");
        QTest::keyClick(picker, Qt::Key_Up);
        const std::vector<QString> after = texts();
        for (size_t j = 0; j < sections.size(); ++j)
            if ((before[j] != after[j]) != (j == i))
                missed.push_back(name + ": Up made \"" + before[j].toStdString() + "\" into \"" +
                                 after[j].toStdString() + "\"");
    }
    return missed;
}
