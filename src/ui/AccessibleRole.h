#pragma once

#include <QAccessible>

class QWidget;

namespace tw {

// Gives a custom widget the role screen readers should announce instead of its class's: the
// main tab buttons are page tabs in a page tab list, a segmented choice is a group of radio
// buttons. A button keeps its text as its name, its checked state and its press action.
void setAccessibleRole(QWidget *widget, QAccessible::Role role);

} // namespace tw
