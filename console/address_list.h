#pragma once
// The address lists of the settings and Sur-Gard pages: drop-down lists that say when they are
// about to open, so that they can be filled with the machine's addresses of that moment.

#include <QComboBox>

namespace kv::console {

class AddressList : public QComboBox {
    Q_OBJECT

public:
    using QComboBox::QComboBox;

    void showPopup() override;

signals:
    // Before the list opens; what the handlers put into the list is what opens.
    void aboutToShowPopup();
};

// A named address list holding `items`, the first one chosen.
AddressList* NewAddressList(QWidget* parent, const char* name, const QStringList& items);

}  // namespace kv::console
