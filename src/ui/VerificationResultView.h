#pragma once

#include "Theme.h"

#include <QWidget>
#include <optional>

class QVBoxLayout;

namespace tw {

// Shows a diagnostic report line by line: a tagged line ("[OK] ", "[FAIL] ", ...) gets the tag's
// symbol and colour and loses its tag; any other line is shown whole in the primary colour.
class VerificationResultView final : public QWidget
{
    Q_OBJECT

public:
    struct Line
    {
        std::optional<QString> symbol; // none for untagged lines
        theme::Tint tint = theme::Tint::Primary;
        QString message;
        friend bool operator==(const Line &, const Line &) = default;
    };

    explicit VerificationResultView(QWidget *parent = nullptr);

    static Line parseLine(const QString &line);

    void setText(const QString &text);
    QString text() const { return m_text; }

private:
    QString m_text;
    QVBoxLayout *m_rows = nullptr;
};

} // namespace tw
