#pragma once
// A status bar of panes along the bottom of a window, over its lower part
// (the window keeps its size). Each pane ends at a right edge in pixels; -1
// reaches the window's right side. A text too wide for its pane widens the
// pane to the left; where there is no more room it ends in "…", and its
// tooltip holds it whole.
#include <string>
#include <vector>

class QLabel;
class QWidget;

class CStatusBarCtrl {
public:
    // A child of parent with control id `id` and at least minHeight pixels.
    bool Create(QWidget* parent, int id, int minHeight);
    bool SetParts(const std::vector<int>& rightEdges);
    // The pane's tooltip becomes text too.
    void SetText(int pane, const std::string& text);
    std::string GetText(int pane) const;
    // After SetText: a tooltip that says more than the pane.
    void SetTipText(int pane, const std::string& text);
    std::string GetTipText(int pane) const;
    int GetParts() const { return static_cast<int>(panes.size()); }
    QWidget* Widget() const { return bar; }

private:
    void Layout();

    QWidget* bar = nullptr;
    std::vector<int> edges;
    std::vector<QLabel*> panes;
    std::vector<std::string> texts;
};
