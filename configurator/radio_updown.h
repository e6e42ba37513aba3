#pragma once
// A pair of arrow buttons that steps the number in the edit beside it within a range, as the
// radio network dialogs' spinners do. The edit shows the spinner's position, but a value the
// program puts into the edit stays as it is, in range or not, until the user steps it: the
// dialogs show the panel's bytes as they were read.

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace kv::configurator {

class RadioUpDown : public QWidget {
    Q_OBJECT

public:
    RadioUpDown(QLineEdit* buddy, int minimum, int maximum, QWidget* parent);

    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    // The position, within the range, and the buddy's text.
    void SetPosition(int position);
    // One step from the buddy's number (from the position when it holds none in range).
    void Step(int delta);

    QToolButton* Up = nullptr;
    QToolButton* Down = nullptr;

private:
    QLineEdit* buddy_;
    int min_;
    int max_;
    int position_;
};

}  // namespace kv::configurator
