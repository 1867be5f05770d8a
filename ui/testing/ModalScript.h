#pragma once
// The modal host of the GUI tests. Each modal that opens takes the next
// expectation: a dialog runs its script (fill controls, press buttons), a
// message box is checked and answered, a chooser or a menu gets its answer. A
// modal that nobody expected, or another than expected, fails the test and is
// closed at once instead of waiting for a person.
#include "ui/ModalHost.h"

#include <QPoint>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CDialog;
class QDialog;
class QWidget;

class ModalScript : public ModalHost {
public:
    // Installs itself as the modal host; the destructor puts the one before
    // back and fails the test for every expectation that no modal took.
    ModalScript();
    ~ModalScript() override;
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    // The script runs inside the dialog's own modal loop, once every modal
    // that opened above it (a worker's question asked before the loop ran)
    // has closed; a dialog still open after its script fails the test and is
    // cancelled.
    void ExpectDialog(int resourceId, std::function<void(CDialog&)> script);
    // look, if given, sees the box while it is shown, before the answer.
    void ExpectMessageBox(std::function<void(const std::string& text, unsigned type)> check, int answer,
                          std::function<void(QDialog& box)> look = nullptr);
    void ExpectMessageBox(const std::string& text, int answer);
    // An empty answer cancels the chooser.
    void ExpectFolderChooser(const std::string& folder);
    void ExpectFileChooser(const std::string& file);
    // 0 dismisses the menu.
    void ExpectMenu(int commandId);
    // check sees the menu's command ids in order before the answer is given.
    void ExpectMenu(std::function<void(const std::vector<int>& ids)> check, int commandId);

    // Every modal that came, described, in order.
    std::vector<std::string> Seen() const;

    int Run(ModalStep& step) override;

private:
    struct Expectation {
        ModalKind Kind = ModalKind::Dialog;
        int ResourceId = 0;
        std::function<void(CDialog&)> DialogScript;
        std::function<void(const std::string&, unsigned)> BoxCheck;
        std::function<void(QDialog&)> BoxLook;
        std::function<void(const std::vector<int>&)> MenuCheck;
        int Answer = 0;
        std::string Path;  // the chooser's answer
        std::string Describe() const;
    };
    void Expect(Expectation e);
    // A modal loop this host runs, and its script until it has started.
    struct Loop;
    int ExecWith(QDialog* dialog, std::function<void()> script);
    void Arm(const std::shared_ptr<Loop>& loop);

    mutable std::mutex mutex;
    std::deque<Expectation> expected;
    std::vector<std::string> seen;
    ModalHost* previous;
    std::vector<std::shared_ptr<Loop>> loops;  // GUI thread only; innermost last
};

// Script helpers: type into an edit as a user would (its validator applies),
// after clearing it; press a button.
void TypeText(CDialog& dialog, int id, const std::string& text);
void Press(CDialog& dialog, int id);
// A double click with the left button as the platform delivers it: press,
// release, double click, release (QTest's leaves out the releases).
void DoubleClick(QWidget* widget, QPoint at);
