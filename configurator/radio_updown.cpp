/*
 * Builds a two-button spinner that steps the number in a separate line edit and keeps its own
 * clamped position. Each step or SetPosition writes the clamped position back into the edit.
 */
#include "configurator/radio_updown.h"

#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace kv::configurator {

// The position starts at the minimum; the edit's text is left untouched until the first
// SetPosition.
RadioUpDown::RadioUpDown(QLineEdit* buddy, int minimum, int maximum, QWidget* parent)
    : QWidget(parent), buddy_(buddy), min_(minimum), max_(maximum), position_(minimum) {
    Up = new QToolButton(this);
    Up->setArrowType(Qt::UpArrow);
    Down = new QToolButton(this);
    Down->setArrowType(Qt::DownArrow);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Up);
    layout->addWidget(Down);
    connect(Up, &QToolButton::clicked, this, [this] { Step(1); });
    connect(Down, &QToolButton::clicked, this, [this] { Step(-1); });
}

void RadioUpDown::SetPosition(int position) {
    position_ = std::clamp(position, min_, max_);
    buddy_->setText(QString::number(position_));
}

void RadioUpDown::Step(int delta) {
    bool ok = false;
    const int shown = buddy_->text().trimmed().toInt(&ok);
    // With range 1..15 and position 15, a shown "7" steps up to 8, while "20" or "abc" steps from
    // 15 and clamps back to 15.
    const int from = ok && shown >= min_ && shown <= max_ ? shown : position_;
    SetPosition(from + delta);
}

}  // namespace kv::configurator
