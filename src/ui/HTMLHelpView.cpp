/*
 * Builds a fixed-size, window-modal help dialog about description HTML. It has a header with a
 * title and a Done button, a divider, and then a scroll area with three sections: one row per
 * entry of tagExamples, a selectable plain-text example, and a list of tips. The helpers tagRow
 * and section build the repeated pieces. The constructor assembles them in display order. Done and
 * Return/Enter both end the dialog through accept(), and the dialog keeps no other state.
 */
#include "HTMLHelpView.h"

#include "BlueButton.h"
#include "PanelFrame.h"
#include "ViewBuilders.h"

#include <QFrame>
#include <QKeyEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tw {
namespace {

using theme::TextStyle;
using theme::Tint;

// Pairs a tag, shown exactly as written, with its caption. Both are UTF-8 C strings that are
// turned into QStrings only when a row is built.
struct TagExample
{
    const char *tag;
    const char *description;
};

// Array order is display order. A new entry here becomes a new row in the tag table with no other
// change.
constexpr TagExample tagExamples[] = {
    {"<h3>", "Main heading for the update"},
    {"<ul>", "Unordered list container"},
    {"<li>", "List item"},
    {"<p>", "Paragraph"},
    {"<strong>", "Bold text"},
    {"<em>", "Italic text"},
    {"<a href=\"url\">", "Links"},
};

// One row of the tag table: the tag in a blue box in a 120-point column, then what it is for.
QWidget *tagRow(const TagExample &example, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("htmlTagExample"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // The fixed-width column makes every description start at the same x, however long its tag is.
    auto *column = new QWidget(row);
    column->setFixedWidth(120);
    auto *columnLayout = new QHBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    auto *box = new PanelFrame(column);
    // The fill is given as a function of the palette rather than as a fixed color, at a tenth of
    // the blue's opacity.
    box->setFill([](const QPalette &p) { return theme::withAlpha(theme::color(Tint::Blue, p), 0.1); });
    box->setRadius(4);
    auto *boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(8, 2, 8, 2);
    auto *tag = new QLabel(QString::fromUtf8(example.tag), box);
    tag->setObjectName(QStringLiteral("htmlTag"));
    // Plain text keeps QLabel from detecting "<h3>" and the like as rich text and rendering it
    // instead of showing the tag.
    tag->setTextFormat(Qt::PlainText);
    theme::style(tag, theme::font(TextStyle::Caption, QFont::Normal, true), Tint::Blue);
    boxLayout->addWidget(tag);
    columnLayout->addWidget(box, 0, Qt::AlignLeft | Qt::AlignTop);
    // The stretch after the box keeps the box as wide as its tag instead of filling the whole
    // column.
    columnLayout->addStretch();
    layout->addWidget(column, 0, Qt::AlignTop);
    auto *description = build::text(QString::fromUtf8(example.description), TextStyle::Caption, QFont::Normal,
                                    Tint::Secondary, row, QStringLiteral("htmlTagDescription"));
    layout->addWidget(description, 0, Qt::AlignTop);
    layout->addStretch();
    return row;
}

// Returns a layout with no parent, already holding the title. The caller must add it to a parent
// layout, which then owns it. The title label itself is parented to parent at once.
QVBoxLayout *section(const QString &title, int spacing, QWidget *parent)
{
    auto *stack = new QVBoxLayout;
    stack->setSpacing(spacing);
    stack->addWidget(build::text(title, TextStyle::Headline, QFont::DemiBold, Tint::Primary, parent));
    return stack;
}

} // namespace

const QString HTMLHelpView::exampleText =
    QStringLiteral("<h3>Version 3.1 - New Features</h3>\n"
                   "<ul>\n"
                   "    <li><strong>Dark Mode Support</strong> - Full system integration</li>\n"
                   "    <li><strong>Performance Improvements</strong> - 50% faster startup</li>\n"
                   "    <li>Fixed crash when opening large files</li>\n"
                   "    <li>Updated translations for 5 languages</li>\n"
                   "</ul>\n"
                   "\n"
                   "<h3>Known Issues</h3>\n"
                   "<ul>\n"
                   "    <li>Minor UI glitch in preferences (will be fixed in 3.1.1)</li>");

HTMLHelpView::HTMLHelpView(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("htmlHelpView"));
    setWindowTitle(QStringLiteral("HTML Formatting Help"));
    // Window modality blocks input only to the parent window's hierarchy, not to the whole
    // application.
    setWindowModality(Qt::WindowModal);
    setFixedSize(600, 500);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *header = new PanelFrame(this);
    header->setFill([](const QPalette &p) { return theme::color(Tint::WindowBackground, p); });
    header->setRadius(0);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(24, 24, 24, 24);
    QFont titleFont = theme::font(TextStyle::Title2, QFont::Bold);
    auto *title = build::text(QStringLiteral("HTML Formatting Help"), TextStyle::Title2, QFont::Bold,
                              Tint::Primary, header);
    title->setFont(titleFont);
    headerRow->addWidget(title);
    headerRow->addStretch();
    // A default-constructed Style and an empty second string give the plain "Done" button.
    auto *done = new BlueButton(QStringLiteral("Done"), QString(), BlueButton::Style{}, header);
    done->setObjectName(QStringLiteral("htmlHelpDoneButton"));
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
    headerRow->addWidget(done);
    root->addWidget(header);

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    root->addWidget(line);

    auto *scroll = new QScrollArea(this);
    // The content widget is resized to the viewport, so word-wrapped labels wrap to the visible
    // width.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With the bar always shown, the viewport width stays the same whether or not the content
    // overflows, so wrapping does not jump.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Created without a parent. setWidget below reparents it into the scroll area, which then owns
    // it.
    auto *content = new QWidget;
    auto *sections = new QVBoxLayout(content);
    sections->setContentsMargins(24, 24, 24, 24);
    sections->setSpacing(20);

    auto *tags = section(QStringLiteral("Supported HTML Tags"), 12, content);
    auto *rows = new QVBoxLayout;
    rows->setSpacing(8);
    for (const TagExample &example : tagExamples)
        rows->addWidget(tagRow(example, content));
    tags->addLayout(rows);
    sections->addLayout(tags);

    auto *usage = section(QStringLiteral("Example Usage"), 12, content);
    auto *exampleBox = new PanelFrame(content);
    exampleBox->setFill([](const QPalette &p) { return theme::color(Tint::TextBackground, p); });
    exampleBox->setStroke([](const QPalette &p) { return theme::color(Tint::Separator, p); });
    exampleBox->setRadius(8);
    auto *exampleLayout = new QVBoxLayout(exampleBox);
    exampleLayout->setContentsMargins(12, 12, 12, 12);
    auto *example = new QLabel(exampleText, exampleBox);
    example->setObjectName(QStringLiteral("htmlExample"));
    // Plain text shows the sample markup literally, and mouse selection lets the user copy it.
    example->setTextFormat(Qt::PlainText);
    example->setWordWrap(true);
    example->setTextInteractionFlags(Qt::TextSelectableByMouse);
    theme::style(example, theme::font(TextStyle::Caption, QFont::Normal, true), Tint::Secondary);
    exampleLayout->addWidget(example);
    usage->addWidget(exampleBox);
    sections->addLayout(usage);

    auto *tips = section(QStringLiteral("Tips"), 8, content);
    // The bullet character is part of each string, not drawn by the layout.
    for (const QString &tip :
         {QStringLiteral("\u2022 The description will be wrapped in CDATA, so HTML tags will be preserved"),
          QStringLiteral("\u2022 Use <h3> for version headings and <ul>/<li> for feature lists"),
          QStringLiteral("\u2022 Keep formatting simple - not all markdown parsers support complex HTML")}) {
        auto *label = build::text(tip, TextStyle::Caption, QFont::Normal, Tint::Secondary, content,
                                  QStringLiteral("htmlTip"));
        label->setWordWrap(true);
        tips->addWidget(label);
    }
    sections->addLayout(tips);
    // The final stretch keeps the sections at the top when they are shorter than the viewport.
    sections->addStretch();
    scroll->setWidget(content);
    // Stretch factor 1 gives the scroll area all the height left below the header and the divider.
    root->addWidget(scroll, 1);
    // Lifts the header above its siblings in stacking order, so it draws over them wherever they
    // overlap.
    header->raise();
}

// Return and Enter close the dialog as accepted with any modifiers and whatever has focus. Every
// other key goes to QDialog, where Escape rejects.
void HTMLHelpView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace tw
