#pragma once

#include "dmg/DMGCreator.h"

#include <QAbstractButton>
#include <QPixmap>

namespace tw {

// One shipped badge artwork the user can pick as the volume icon: the artwork at 48 points with
// its name under it, marked while it is the chosen icon. A missing artwork shows a placeholder
// symbol and cannot be picked.
class DefaultDMGIconThumbnail final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit DefaultDMGIconThumbnail(DefaultDMGIcon icon, QWidget *parent = nullptr);

    DefaultDMGIcon icon() const { return m_icon; }
    // The artwork's file, empty when it is missing.
    QString filePath() const { return m_filePath; }

    bool isSelected() const { return m_selected; }
    // Selected when the artwork exists and `customVolumeIconPath` names exactly its file.
    void showSelectionFor(const QString &customVolumeIconPath);

    QSize sizeHint() const override;

    static constexpr int imagePoints = 48;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DefaultDMGIcon m_icon;
    QString m_filePath;
    QPixmap m_image;
    bool m_selected = false;
};

} // namespace tw
