/*
 * Combo boxes that emit aboutToShowPopup just before opening, so handlers can refill the list
 * first.
 */
#include "console/address_list.h"

namespace kv::console {

void AddressList::showPopup() {
    emit aboutToShowPopup();
    // An empty list does not open.
    QComboBox::showPopup();
}

AddressList* NewAddressList(QWidget* parent, const char* name, const QStringList& items) {
    auto* list = new AddressList(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->addItems(items);
    list->setCurrentIndex(0);
    return list;
}

}  // namespace kv::console
