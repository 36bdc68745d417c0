/*
 * Builds a header with no state: the program name in large bold type, centered above a tagline
 * that is centered and word-wrapped. Nothing changes after construction.
 */
#include "HeaderView.h"

#include "ViewBuilders.h"

#include <QVBoxLayout>

namespace tw {

HeaderView::HeaderView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("header"));
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    auto *name = build::text(QStringLiteral("Tarnwick"), theme::TextStyle::LargeTitle, QFont::Bold,
                             theme::Tint::Primary, this, QStringLiteral("headerTitle"));
    auto *tagline = build::text(QStringLiteral("Generate appcasts and sign updates for Sparkle framework"),
                                theme::TextStyle::Headline, QFont::Normal, theme::Tint::Secondary, this,
                                QStringLiteral("headerSubtitle"));
    tagline->setAlignment(Qt::AlignCenter);
    tagline->setWordWrap(true);
    // Side margins keep wrapped lines of the tagline off the window edges.
    tagline->setContentsMargins(16, 0, 16, 0);
    stack->addWidget(name, 0, Qt::AlignHCenter);
    stack->addWidget(tagline);
}

} // namespace tw
