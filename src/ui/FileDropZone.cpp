/*
 * Provides a framed panel that takes an update file in three ways: a drop, a left click released
 * inside it, or Space, Return or Enter while it has focus. Drag state goes through the model's
 * form: an entering drag that carries a local file sets draggedOver, and leaving or dropping
 * clears it. The form's change signal then animates m_dragLook between 0 and 1, and the fill and
 * stroke closures read it to blend gray into blue. Each of these ways ends in the model, and the
 * form's selectedFileChanged signal brings redraw() to swap the icon and the two text lines.
 */
#include "FileDropZone.h"

#include "AccessibleRole.h"
#include "ViewBuilders.h"
#include "model/AppcastGeneratorViewModel.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tw {
namespace {

using theme::TextStyle;
using theme::Tint;

QColor mix(const QColor &from, const QColor &to, qreal t)
{
    // This blends each channel linearly, alpha included: t = 0 gives from, t = 1 gives to, and red
    // going from 0.2 to 0.6 at t = 0.25 gives 0.3.
    const auto blend = [t](float a, float b) { return a + (b - a) * float(t); };
    return QColor::fromRgbF(blend(from.redF(), to.redF()), blend(from.greenF(), to.greenF()),
                            blend(from.blueF(), to.blueF()), blend(from.alphaF(), to.alphaF()));
}

bool carriesFileURLs(const QMimeData *data)
{
    // Null data, data without URLs, or data with only remote URLs all count as no file, so such a
    // drag is refused.
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl &url) { return url.isLocalFile(); });
}

} // namespace

FileDropZone::FileDropZone(AppcastGeneratorViewModel &model, QWidget *parent)
    : PanelFrame(parent), m_model(model)
{
    setObjectName(QStringLiteral("fileDropZone"));
    // Reachable by keyboard: Space or Return browses, as a click does.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleRole(this, QAccessible::Button);
    setAccessibleName(QStringLiteral("Select File"));
    setAccessibleDescription(QStringLiteral("Drop .app, .exe, ZIP file, or folder here, or press to browse"));
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(120);
    setRadius(12);
    // The fill reads m_dragLook when it is called, so the colour follows the animation: gray at 5%
    // when idle, blue at 10% while a file is over the zone.
    setFill([this](const QPalette &p) {
        return mix(theme::withAlpha(theme::color(Tint::Gray, p), 0.05),
                   theme::withAlpha(theme::color(Tint::Blue, p), 0.1), m_dragLook);
    });
    // The stroke blends full-strength gray into blue by the same m_dragLook, with a width of 2.
    setStroke(
        [this](const QPalette &p) {
            return mix(theme::color(Tint::Gray, p), theme::color(Tint::Blue, p), m_dragLook);
        },
        2.0, true);

    auto *content = new QVBoxLayout(this);
    content->setContentsMargins(12, 8, 12, 8);
    content->setSpacing(12);
    content->setAlignment(Qt::AlignCenter);
    m_icon = build::symbol(QStringLiteral("archivebox"), Tint::Blue, 32, this);
    content->addWidget(m_icon, 0, Qt::AlignHCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_firstLine = build::text(QString(), TextStyle::Headline, QFont::Normal, Tint::Secondary, this,
                              QStringLiteral("dropZoneTitle"));
    m_secondLine = build::text(QString(), TextStyle::Subheadline, QFont::Normal, Tint::Secondary, this,
                               QStringLiteral("dropZoneSubtitle"));
    texts->addWidget(m_firstLine, 0, Qt::AlignHCenter);
    texts->addWidget(m_secondLine, 0, Qt::AlignHCenter);
    content->addLayout(texts);

    m_dragAnimation = new QVariantAnimation(this);
    m_dragAnimation->setDuration(200);
    m_dragAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    // Each animation step stores the value and repaints, which is what the fill and stroke
    // closures pick up.
    connect(m_dragAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_dragLook = value.toReal();
        update();
    });
    connect(&m_model.form(), &UpdateForm::draggedOverChanged, this, [this] {
        m_dragAnimation->stop();
        // Starting from the current m_dragLook, not from 0 or 1, lets a drag that leaves halfway
        // through the fade-in turn back smoothly from where it stands.
        m_dragAnimation->setStartValue(m_dragLook);
        m_dragAnimation->setEndValue(m_model.form().draggedOver() ? 1.0 : 0.0);
        m_dragAnimation->start();
    });
    connect(&m_model.form(), &UpdateForm::selectedFileChanged, this, &FileDropZone::redraw);
    // Drawing once here makes a file that is already selected show as soon as the zone exists.
    redraw();
}

void FileDropZone::redraw()
{
    const auto &file = m_model.form().selectedFile();
    if (file) {
        m_icon->setSymbol(QStringLiteral("checkmark.circle.fill"), Tint::Green);
        m_firstLine->setText(QStringLiteral("Selected File:"));
        theme::style(m_firstLine, theme::font(TextStyle::Caption), Tint::Secondary);
        // Only the file name is shown; the folder path is dropped.
        m_secondLine->setText(QFileInfo(*file).fileName());
        theme::style(m_secondLine, theme::font(TextStyle::Headline, QFont::Medium), Tint::Primary);
    } else {
        m_icon->setSymbol(QStringLiteral("archivebox"), Tint::Blue);
        m_firstLine->setText(QStringLiteral("Drop .app, .exe, ZIP file, or folder here"));
        theme::style(m_firstLine, theme::font(TextStyle::Headline), Tint::Secondary);
        m_secondLine->setText(QStringLiteral("or click to browse"));
        theme::style(m_secondLine, theme::font(TextStyle::Subheadline), Tint::Secondary);
    }
    update();
}

void FileDropZone::dragEnterEvent(QDragEnterEvent *event)
{
    // Once the enter event is ignored, the drag is refused here, and a drop never reaches this
    // widget.
    if (!carriesFileURLs(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    m_model.form().setDraggedOver(true);
}

void FileDropZone::dragMoveEvent(QDragMoveEvent *event)
{
    // The check is repeated on each move, so the drop stays accepted only while the data still
    // carries a local file.
    if (carriesFileURLs(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void FileDropZone::dragLeaveEvent(QDragLeaveEvent *event)
{
    m_model.form().setDraggedOver(false);
    PanelFrame::dragLeaveEvent(event);
}

void FileDropZone::dropEvent(QDropEvent *event)
{
    // The highlight is cleared before any early return, so it never stays on after a refused drop.
    m_model.form().setDraggedOver(false);
    const QList<QUrl> urls = event->mimeData() ? event->mimeData()->urls() : QList<QUrl>();
    if (urls.isEmpty()) {
        event->ignore();
        return;
    }
    // The drop is accepted before the first URL is checked, so a first URL that is not a local
    // file ends the drag with nothing selected.
    event->acceptProposedAction();
    // Only the first item counts; it is taken in after the drop has returned to the source.
    const QUrl &first = urls.constFirst();
    if (!first.isLocalFile())
        return;
    // The call waits for the next event-loop turn, with the model as its context, and checks the
    // model again through QPointer, so it only runs while the model exists; the path is copied
    // into the lambda because the URL list ends with this function.
    QPointer<AppcastGeneratorViewModel> model(&m_model);
    QTimer::singleShot(0, &m_model, [model, path = first.toLocalFile()] {
        if (model)
            model->handleDroppedURL(path);
    });
}

void FileDropZone::keyPressEvent(QKeyEvent *event)
{
    // A modifier or any other key sends the event to the base class, so, for example, Shift+Space
    // does not browse.
    const bool press =
        event->modifiers() == Qt::NoModifier &&
        (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter);
    if (!press) {
        PanelFrame::keyPressEvent(event);
        return;
    }
    m_model.selectFile();
}

void FileDropZone::paintEvent(QPaintEvent *event)
{
    PanelFrame::paintEvent(event);
    // The focus ring is drawn only while the zone has focus; focusInEvent and focusOutEvent call
    // update() so it appears and goes away at once.
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme::color(Tint::Blue, palette()), 2.0));
    painter.setBrush(Qt::NoBrush);
    // The ring is inset 3 pixels with a radius of 10, so it follows the rounded corners inside the
    // frame's own outline.
    painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 10, 10);
}

void FileDropZone::focusInEvent(QFocusEvent *event)
{
    PanelFrame::focusInEvent(event);
    update();
}

void FileDropZone::focusOutEvent(QFocusEvent *event)
{
    PanelFrame::focusOutEvent(event);
    update();
}

void FileDropZone::mousePressEvent(QMouseEvent *event)
{
    // Only a left press arms the click; accepting the press keeps the matching release coming to
    // this widget.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void FileDropZone::mouseReleaseEvent(QMouseEvent *event)
{
    // A click needs a left press and a left release, with the release inside the rect, so dragging
    // off before letting go cancels it; m_pressed is reset on every release.
    const bool clicked =
        m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (clicked)
        m_model.selectFile();
}

} // namespace tw
