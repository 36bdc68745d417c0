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
    // Whether the artwork has been read; it is read in the background the first time the
    // thumbnail shows, so that building the window does not wait for it.
    bool hasArtwork() const { return !m_image.isNull(); }

    static constexpr int imagePoints = 48;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void showArtwork(const QImage &image);

    DefaultDMGIcon m_icon;
    QString m_filePath;
    QPixmap m_image;
    bool m_selected = false;
    bool m_loading = false;
};

} // namespace tw
