#pragma once

#include "PanelFrame.h"

class QLabel;
class QVariantAnimation;

namespace tw {

class AppcastGeneratorViewModel;
class SymbolLabel;

// The zone an update is dropped on or clicked to browse for one. Shows which file is selected.
class FileDropZone final : public PanelFrame
{
    Q_OBJECT

public:
    explicit FileDropZone(AppcastGeneratorViewModel &model, QWidget *parent = nullptr);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void redraw();

    AppcastGeneratorViewModel &m_model;
    SymbolLabel *m_icon = nullptr;
    QLabel *m_firstLine = nullptr;
    QLabel *m_secondLine = nullptr;
    bool m_pressed = false;
    qreal m_dragLook = 0; // 0 idle .. 1 a file is dragged over
    QVariantAnimation *m_dragAnimation = nullptr;
};

} // namespace tw
