#include "WheelGuard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>

namespace tw {
namespace {

bool isValueControl(const QObject *object)
{
    return qobject_cast<const QComboBox *>(object) || qobject_cast<const QAbstractSpinBox *>(object) ||
           qobject_cast<const QAbstractSlider *>(object);
}

class WheelGuard final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Polish && isValueControl(watched)) {
            // A wheel would otherwise focus the control first and then change it.
            auto *widget = static_cast<QWidget *>(watched);
            if (widget->focusPolicy() == Qt::WheelFocus)
                widget->setFocusPolicy(Qt::StrongFocus);
        } else if (event->type() == QEvent::Wheel && isValueControl(watched) &&
                   !static_cast<QWidget *>(watched)->hasFocus()) {
            // Taken from the control but left unaccepted: the application hands it to the parents,
            // and the page's scroll area scrolls.
            event->ignore();
            return true;
        }
        return false;
    }
};

} // namespace

void installWheelGuard()
{
    const QString name = QStringLiteral("tarnwickWheelGuard");
    auto *app = qApp;
    if (!app || app->findChild<QObject *>(name, Qt::FindDirectChildrenOnly))
        return;
    auto *guard = new WheelGuard(app);
    guard->setObjectName(name);
    app->installEventFilter(guard);
}

} // namespace tw
