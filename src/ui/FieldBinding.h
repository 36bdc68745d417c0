#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>

namespace tw {

// Two-way bindings between an editable widget and one text field of a piece of the model's
// state, given by its getter, setter and change signal. A user edit writes the field; a change of
// that field updates the widget only when its text differs, so a keystroke never comes back to
// move the cursor or undo history.
template <typename State> using TextGetter = const QString &(State::*)() const;
template <typename State> using TextSetter = void (State::*)(const QString &);
template <typename State> using ChangeSignal = void (State::*)();

template <typename State>
void bindText(QLineEdit *edit, State &state, TextGetter<State> get, TextSetter<State> set,
              ChangeSignal<State> changed)
{
    edit->setText((state.*get)());
    QObject::connect(edit, &QLineEdit::textEdited, &state,
                     [&state, set](const QString &text) { (state.*set)(text); });
    QObject::connect(&state, changed, edit, [edit, &state, get] {
        if (edit->text() != (state.*get)())
            edit->setText((state.*get)());
    });
}

template <typename State>
void bindText(QPlainTextEdit *edit, State &state, TextGetter<State> get, TextSetter<State> set,
              ChangeSignal<State> changed)
{
    edit->setPlainText((state.*get)());
    QObject::connect(edit, &QPlainTextEdit::textChanged, &state, [edit, &state, get, set] {
        const QString text = edit->toPlainText();
        if (text != (state.*get)())
            (state.*set)(text);
    });
    QObject::connect(&state, changed, edit, [edit, &state, get] {
        if (edit->toPlainText() != (state.*get)())
            edit->setPlainText((state.*get)());
    });
}

} // namespace tw
