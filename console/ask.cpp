/*
 * Routes questions and messages either to a function a caller installed or to a QMessageBox. The
 * installed functions live in function-local statics, and an empty one means the box is used.
 */
#include "console/ask.h"

#include <QMessageBox>

namespace kv::console {

namespace {

AskHandler& AskOverride() {
    static AskHandler handler;
    return handler;
}

InformHandler& InformOverride() {
    static InformHandler handler;
    return handler;
}

}  // namespace

bool ask(QWidget* parent, const QString& caption, const QString& text) {
    if (AskOverride()) return AskOverride()(caption, text);
    // No is the default button, so pressing Enter alone answers No.
    return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void inform(QWidget* parent, const QString& caption, const QString& text) {
    if (InformOverride()) {
        InformOverride()(caption, text);
        return;
    }
    // Not modal: the server keeps running (and a shutdown is never held up) while it is shown.
    auto* box = new QMessageBox(QMessageBox::Information, caption, text, QMessageBox::Ok, parent);
    // The box frees itself on closing, and inform returns at once.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void SetAskHandler(AskHandler handler) {
    AskOverride() = std::move(handler);
}
void SetInformHandler(InformHandler handler) {
    InformOverride() = std::move(handler);
}

}  // namespace kv::console
