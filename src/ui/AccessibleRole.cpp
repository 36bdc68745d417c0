/*
 * Gives a widget an accessibility interface with a role chosen by the caller. On first use it
 * installs a factory that builds a RoleAccessible for any widget carrying the role property.
 * setAccessibleRole stores the role on the widget and drops any interface already cached for it,
 * so the next query goes through the factory. For a button, RoleAccessible takes the name from the
 * button's text when none is set. It also reports the checked state, and selection for page tabs,
 * and offers a press action that clicks the button.
 */
#include "AccessibleRole.h"

#include <QAbstractButton>
#include <QAccessibleWidget>

namespace tw {
namespace {

// The factory acts only on widgets that carry this property; any other widget gets Qt's usual
// interface.
constexpr const char *roleProperty = "tarnwickAccessibleRole";

class RoleAccessible final : public QAccessibleWidget
{
public:
    RoleAccessible(QWidget *widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text kind) const override
    {
        QString text = QAccessibleWidget::text(kind);
        // Only an empty Name falls back to the button text, and every ampersand is removed, so
        // "&Save" is read as "Save".
        if (kind == QAccessible::Name && text.isEmpty() && button())
            text = button()->text().remove(QLatin1Char('&'));
        return text;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (const QAbstractButton *b = button(); b && b->isCheckable()) {
            state.checkable = true;
            state.checked = b->isChecked();
            // For a page tab, selection mirrors the checked state, so the checked tab is announced
            // as the selected one.
            if (role() == QAccessible::PageTab) {
                state.selectable = true;
                state.selected = b->isChecked();
            }
        }
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        // The press action goes first, ahead of the actions the base class lists.
        if (button())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &name) override
    {
        // A disabled button is not clicked; the name then falls through to the base class.
        if (name == pressAction() && button() && button()->isEnabled())
            button()->click();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton *button() const { return qobject_cast<QAbstractButton *>(widget()); }
};

// Returning null for a non-widget, or for a widget without the property, leaves the object to
// other factories. The class name argument is not used.
QAccessibleInterface *roleFactory(const QString &, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    const QVariant role = object->property(roleProperty);
    if (!role.isValid())
        return nullptr;
    return new RoleAccessible(static_cast<QWidget *>(object), static_cast<QAccessible::Role>(role.toInt()));
}

} // namespace

void setAccessibleRole(QWidget *widget, QAccessible::Role role)
{
    // A function-local static runs this lambda once, so the factory is installed only on the first
    // call.
    static const bool installed = [] {
        QAccessible::installFactory(roleFactory);
        return true;
    }();
    Q_UNUSED(installed)
    widget->setProperty(roleProperty, static_cast<int>(role));
    // Setting a text while the widget was built may already have made and kept its default
    // interface: it goes, so that the next query makes the one with this role.
    if (QAccessibleInterface *made = QAccessible::queryAccessibleInterface(widget);
        made && !dynamic_cast<RoleAccessible *>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

} // namespace tw
