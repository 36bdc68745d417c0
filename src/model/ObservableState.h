#pragma once

#include <QObject>

namespace tw {

// A small piece of the window's state. Each field of a subclass has a getter, a setter and a
// signal of its own (`name()`, `setName()`, `nameChanged()`); changed() follows every field
// signal, for views that simply redraw everything. Lives on the GUI thread.
class ObservableState : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void changed();

protected:
    // Stores `value` and notifies, unless the field already holds it.
    template <typename Owner, typename T> void assign(T &field, const T &value, void (Owner::*fieldChanged)())
    {
        if (field == value)
            return;
        field = value;
        emit(static_cast<Owner *>(this)->*fieldChanged)();
        emit changed();
    }
};

} // namespace tw
