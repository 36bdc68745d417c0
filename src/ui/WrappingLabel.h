#pragma once

#include <QFont>
#include <QStringList>
#include <QWidget>

namespace tw {

// Text that breaks between any two characters, as paths and keys need, or at blanks with long
// words broken where needed. With a line limit, text that would need more lines is cut in the
// middle with an ellipsis so that it fits.
class WrappingLabel final : public QWidget
{
    Q_OBJECT

public:
    explicit WrappingLabel(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    void setMaximumLines(int lines); // 0: no limit
    void setBreaksAtWords(bool words);
    // The lines as drawn at the current width.
    QStringList displayedLines() const;
    QStringList linesForWidth(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QStringList computeLines(int width) const;

    // Layouts ask for the same width many times.
    struct Cache
    {
        int width = -1;
        QString text;
        QFont font;
        int maximumLines = 0;
        bool words = false;
        QStringList lines;
    };
    mutable Cache m_cache;
    QString m_text;
    int m_maximumLines = 0;
    bool m_wordWrap = false;
};

} // namespace tw
