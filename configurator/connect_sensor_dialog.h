#pragma once
// The binding dialog: it starts binding at the radio extension (sensors, or key fobs and
// keypads), counts 100 s and stops binding when left alone that long. TToConectAstraIzv is its
// variant for the second kind: one connect button, no stop frame, and it deletes itself on close
// (the window keeps it in a QPointer, made on demand).

#include "configurator/radio_dialog.h"

namespace kv::configurator {

class TToConectRieltIzv : public RadioDialog {
    Q_OBJECT

public:
    TToConectRieltIzv(const RadioDialogSetup& setup, QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label9 = nullptr;
    QPushButton* Connect_1 = nullptr;
    QPushButton* Connect_2 = nullptr;
    QPushButton* Button1 = nullptr;  // exists disabled and hidden
    QPushButton* Button3 = nullptr;  // exists disabled and hidden

protected:
    TToConectRieltIzv(RadioDialogKind kind, const RadioDialogSetup& setup, const char* name,
                      QWidget* parent);
    QWidget* Control(RadioDialogControl control) override;
};

class TToConectAstraIzv : public TToConectRieltIzv {
    Q_OBJECT

public:
    TToConectAstraIzv(const RadioDialogSetup& setup, QWidget* parent = nullptr);
};

}  // namespace kv::configurator
