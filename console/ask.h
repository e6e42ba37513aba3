#pragma once
// Every confirmation and message box of the console goes through these two functions, so tests
// answer the questions and read the messages instead of a person.

#include <QString>
#include <functional>

class QWidget;

namespace kv::console {

// A Yes/No question; true only for Yes.
bool ask(QWidget* parent, const QString& caption, const QString& text);
// A message that needs no answer. The box does not hold up the caller.
void inform(QWidget* parent, const QString& caption, const QString& text);

using AskHandler = std::function<bool(const QString& caption, const QString& text)>;
using InformHandler = std::function<void(const QString& caption, const QString& text)>;
// Replaces the boxes (an empty handler restores them).
void SetAskHandler(AskHandler handler);
void SetInformHandler(InformHandler handler);

}  // namespace kv::console
